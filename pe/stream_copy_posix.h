// SPDX-License-Identifier: Apache-2.0
// A pipe or FIFO cannot seek: the POSIX file layer examines it through an unnamed temporary copy
// of its bytes, which reads like any regular file.
#pragma once

#include "pe/file_io.h"

namespace vantor {
namespace fileio {

// Opens the stream by its name, copies its bytes into an unnamed temporary file under TMPDIR
// (else /tmp) and returns the copy's descriptor, positioned at its start; kNoFile when the
// stream cannot be opened or the copy cannot be made.
int OpenStreamCopy(const PathChar* name);

}  // namespace fileio
}  // namespace vantor
