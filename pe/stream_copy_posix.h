// SPDX-License-Identifier: Apache-2.0
// A pipe or FIFO cannot seek: the POSIX file layer examines it through an unnamed temporary copy
// of its bytes, which reads like any regular file.
#pragma once

#include "pe/file_io.h"

namespace vantor {
namespace fileio {

// Copies the pipe or FIFO open on `stream`, opened with O_NONBLOCK, into an unnamed temporary
// file under TMPDIR (else /tmp) and returns the copy's descriptor, positioned at its start;
// kNoFile when the copy cannot be made, kNoWriter for a FIFO that no writer has held since it
// was opened when `whenNoWriter` refuses to wait. The stream is read to its end and left open.
int OpenStreamCopy(int stream, WhenNoWriter whenNoWriter);

}  // namespace fileio
}  // namespace vantor
