// SPDX-License-Identifier: Apache-2.0
#include "pe/file_io.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace vantor {
namespace fileio {

int Open(const PathChar* name, WhenNoWriter /*a pipe is refused below*/) {
    // Binary (no translation of line ends), read-only, and no sharing restriction towards other
    // openers: the wide-character open takes any name Windows can hold.
    const int fd = ::_wsopen(name, _O_BINARY | _O_RDONLY, _SH_DENYNO);
    if (fd < 0) return kNoFile;
    // Only regular files are examined. A directory does not open at all; a device such as NUL or
    // CON, or a pipe, opens but is no file.
    struct _stati64 info;
    if (::_fstati64(fd, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(fd);
        return kNoFile;
    }
    return fd;
}

// The 64-bit length, so that a file of 2 GiB or more is seen as such and refused by the loader
// rather than wrapping into a small size.
int64_t Length(int fd) { return ::_filelengthi64(fd); }

int32_t ReadAt(int fd, uint32_t offset, void* buffer, uint32_t count) {
    // The C runtime has no positioned read: a seek from the start, then a read. Its seek takes a
    // signed 32-bit position, so larger offsets are refused before it is asked.
    if (offset > INT32_MAX) return kSeekFailed;
    if (::_lseek(fd, static_cast<long>(offset), SEEK_SET) < 0) return kSeekFailed;
    if (count > INT32_MAX) count = INT32_MAX;
    // A binary-mode read of a file returns fewer bytes only at the end of the file.
    const int got = ::_read(fd, buffer, count);
    return got < 0 ? kReadFailed : got;
}

void Close(int fd) { ::_close(fd); }

}  // namespace fileio
}  // namespace vantor
