// SPDX-License-Identifier: Apache-2.0
// Why a file did not open, in the system's words.
#pragma once

#include <string>

#include "pe/file_io.h"

namespace vantor {

// The system's reason why the file cannot be opened for examination, asked again after the open
// failed: "No such file or directory", "Permission denied", "Is a directory", ... ("" when the
// system names none, as for a device or a pipe).
std::string OpenFailureReason(const PathChar* name);

}  // namespace vantor
