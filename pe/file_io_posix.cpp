// SPDX-License-Identifier: Apache-2.0
#include "pe/file_io.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pe/stream_copy_posix.h"

namespace vantor {
namespace fileio {
namespace {

bool IsFileOrStream(const struct stat& info) { return S_ISREG(info.st_mode) || S_ISFIFO(info.st_mode); }

}  // namespace

int Open(const PathChar* name, WhenNoWriter whenNoWriter) {
    // Only regular files are examined, as on Windows, where a directory or a device does not open
    // as a file; a pipe or FIFO is examined through a copy. Anything else is refused unopened:
    // opening a device can act on it (a tape rewinds, a watchdog starts) or wait on it.
    struct stat info;
    if (::stat(name, &info) != 0 || !IsFileOrStream(info)) return kNoFile;
    // Non-blocking, so that neither a FIFO without a writer nor a device put in the name's place
    // meanwhile holds the open up. A stream is copied from this very descriptor: opened again, a
    // FIFO whose writer has written and gone meanwhile would have lost its bytes.
    int fd;
    do {
        fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kNoFile;
    const bool queried = ::fstat(fd, &info) == 0;
    if (queried && S_ISREG(info.st_mode)) return fd;
    const int copy = queried && S_ISFIFO(info.st_mode) ? OpenStreamCopy(fd, whenNoWriter) : kNoFile;
    ::close(fd);
    return copy;
}

int64_t Length(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
}

int32_t ReadAt(int fd, uint32_t offset, void* buffer, uint32_t count) {
    if (offset > INT32_MAX) return kSeekFailed;
    if (count > INT32_MAX) count = INT32_MAX;
    auto* out = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, out + done, count - done, static_cast<off_t>(offset) + done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return kReadFailed;
        }
        if (got == 0) break;  // end of file: a short read
        done += static_cast<uint32_t>(got);
    }
    return static_cast<int32_t>(done);
}

void Close(int fd) { ::close(fd); }

}  // namespace fileio
}  // namespace vantor
