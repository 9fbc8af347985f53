// SPDX-License-Identifier: Apache-2.0
// Why a file did not open, in the system's words.
#pragma once

#include <string>

#include "pe/file_io.h"

namespace vantor {

// The reason given for a device, a socket or anything else that is neither a file nor a stream:
// such a file is refused without being opened, so the system is never asked.
constexpr char kNotFileOrStream[] = "Not a regular file or stream";

// The system's reason why the file cannot be opened for examination, asked again after the open
// failed: "No such file or directory", "Permission denied", "Is a directory", ... ("" when the
// system names none, as for a stream); kNotFileOrStream for a device or a socket.
std::string OpenFailureReason(const PathChar* name);

}  // namespace vantor
