// SPDX-License-Identifier: Apache-2.0
// The few low-level file calls the image model makes, with the behaviour of the Windows C
// runtime's _wopen/_filelength/_lseek/_read/_close: read-only binary open with no sharing
// restriction, seek positions that are signed 32-bit numbers (a negative result fails), and
// reads that return fewer bytes at the end of the file.
#pragma once

#include <cstdint>

#ifdef _WIN32
using PathChar = wchar_t;  // file names as Windows holds them
#else
using PathChar = char;  // file names as the bytes the system was given
#endif

namespace fileio {

constexpr int kNoFile = -1;

// Opens the file read-only in binary mode; kNoFile on failure. The name is passed on unchanged.
int Open(const PathChar* name);

// The file's length in bytes, or -1 when it cannot be queried.
int64_t Length(int fd);

enum class Whence { FromStart, FromCurrent };

// Moves the file position; returns the new position, or -1 when the result would be negative
// or the seek fails.
int32_t Seek(int fd, int32_t offset, Whence whence);

// Reads up to count bytes at the current position; returns the number read (fewer at the end of
// the file) or -1 on error.
int32_t Read(int fd, void* buffer, uint32_t count);

void Close(int fd);

// Seeks to a file offset counted from the start of the file; false when the seek fails. An
// offset of 2^31 or more is a negative seek position and so fails, as with the Windows C runtime.
inline bool SeekTo(int fd, uint32_t offset) {
    return Seek(fd, static_cast<int32_t>(offset), Whence::FromStart) >= 0;
}

// True when exactly `count` bytes could be read into `buffer`.
inline bool ReadExactly(int fd, void* buffer, uint32_t count) {
    return Read(fd, buffer, count) == static_cast<int32_t>(count);
}

}  // namespace fileio
