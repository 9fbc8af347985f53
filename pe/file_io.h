// SPDX-License-Identifier: Apache-2.0
// The few low-level file calls the image model makes, with the behaviour of the Windows C
// runtime's _wopen/_filelength/_lseek/_read/_close: read-only binary open with no sharing
// restriction, seek positions that are signed 32-bit numbers, and reads that return fewer bytes at
// the end of the file.
#pragma once

#include <cstdint>

namespace vantor {

#ifdef _WIN32
using PathChar = wchar_t;  // file names as Windows holds them
#else
using PathChar = char;  // file names as the bytes the system was given
#endif

namespace fileio {

constexpr int kNoFile = -1;

// What opening a FIFO that no writer holds does (a pipe is no file on Windows).
enum class WhenNoWriter {
    kWait,    // wait for a writer to come, as any reader of a FIFO does
    kRefuse,  // fail at once, with kNoWriter: a batch is never held up by a FIFO
};
// What Open returns for a FIFO without a writer under WhenNoWriter::kRefuse.
constexpr int kNoWriter = -2;

// Opens the file read-only in binary mode; kNoFile on failure. The name is passed on unchanged.
int Open(const PathChar* name, WhenNoWriter whenNoWriter = WhenNoWriter::kWait);

// The file's length in bytes, or -1 when it cannot be queried.
int64_t Length(int fd);

// What ReadAt returns besides a count of bytes read.
constexpr int32_t kReadFailed = -1;
// The offset is no seek position: 2^31 or more is a negative signed 32-bit position, which the
// Windows C runtime refuses, so it fails alike everywhere.
constexpr int32_t kSeekFailed = -2;

// One positioned read: up to count bytes at a file offset counted from the start of the file.
// Returns the number read (fewer at the end of the file), kSeekFailed or kReadFailed. An offset
// that is no seek position fails even when count is 0.
int32_t ReadAt(int fd, uint32_t offset, void* buffer, uint32_t count);

void Close(int fd);

}  // namespace fileio
}  // namespace vantor
