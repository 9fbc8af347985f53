// SPDX-License-Identifier: Apache-2.0
#include "pe/stream_copy_posix.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vantor {
namespace fileio {
namespace {

// Opens an unnamed temporary file under TMPDIR (else /tmp) for reading and writing; no name of
// it is left behind at any point of its life, or only for the instant between creating and
// removing it where the file system cannot make unnamed files.
int OpenUnnamedTemporaryFile() {
    const char* folder = std::getenv("TMPDIR");
    const std::string base = folder != nullptr && *folder != '\0' ? folder : "/tmp";
#ifdef O_TMPFILE
    const int fd = ::open(base.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string pattern = base + "/vantor-XXXXXX";
    const int named = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (named >= 0) ::unlink(pattern.c_str());
    return named;
}

bool WriteAll(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool AllZero(const unsigned char* bytes, size_t count) {
    return count == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, count - 1) == 0);
}

// A FIFO opened while no writer holds it reads as ended until a writer comes: read() returns 0
// both then and at the true end. Linux tells the two apart by POLLHUP, which it reports only once
// every writer has gone, if one held the FIFO when it was opened or has come since.
bool WriterHasCome(int stream) {
    pollfd entry{stream, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLHUP) != 0;
}

// Waits until the stream holds bytes or its writers have gone.
bool WaitForStream(int stream) {
    pollfd entry{stream, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// The longest file the process may write: past its file-size limit a write or a change of length
// ends the process by SIGXFSZ.
int64_t FileSizeLimit() {
    rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT64_MAX;
    return limit.rlim_cur < static_cast<rlim_t>(INT64_MAX) ? static_cast<int64_t>(limit.rlim_cur) : INT64_MAX;
}

enum class Copy { kMade, kFailed, kNoWriter };

// Copies the stream, open without blocking, into `copy` and leaves the copy's position at its
// start. A FIFO with no writer yet is waited on until one comes, or refused. Runs of zero bytes
// are skipped rather than written, so that they cost no disk. At most INT32_MAX bytes are copied,
// the largest file the layer can seek through: a longer stream stops the copy there and the copy
// is given a length one byte past that, a hole, so that it is refused as any file that large is.
// A copy that would pass the file-size limit is not made.
Copy CopyStream(int stream, int copy, WhenNoWriter whenNoWriter) {
    constexpr int64_t kLargestCopy = INT32_MAX;
    const int64_t sizeLimit = FileSizeLimit();
    unsigned char chunk[1 << 16];
    int64_t copied = 0;
    // Bytes read, or a writer found at work, show that the next end of the stream is its true end.
    bool writerCame = false;
    for (;;) {
        const ssize_t got = ::read(stream, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return Copy::kFailed;
            writerCame = true;  // a writer holds the stream and has nothing written yet
            if (!WaitForStream(stream)) return Copy::kFailed;
            continue;
        }
        if (got == 0) {
            if (writerCame || WriterHasCome(stream)) break;
            if (whenNoWriter == WhenNoWriter::kRefuse) return Copy::kNoWriter;
            if (!WaitForStream(stream)) return Copy::kFailed;
            continue;
        }
        writerCame = true;
        const int64_t length = std::min(copied + got, kLargestCopy + 1);
        if (length > sizeLimit) return Copy::kFailed;
        if (length > kLargestCopy) {
            copied = length;
            break;
        }
        const auto count = static_cast<size_t>(got);
        const bool stored = AllZero(chunk, count) ? ::lseek(copy, got, SEEK_CUR) >= 0 : WriteAll(copy, chunk, count);
        if (!stored) return Copy::kFailed;
        copied += got;
    }
    // A skipped run at the end leaves no byte behind it: the length is set here.
    const bool made = ::ftruncate(copy, static_cast<off_t>(copied)) == 0 && ::lseek(copy, 0, SEEK_SET) == 0;
    return made ? Copy::kMade : Copy::kFailed;
}

}  // namespace

int OpenStreamCopy(int stream, WhenNoWriter whenNoWriter) {
    const int copy = OpenUnnamedTemporaryFile();
    if (copy < 0) return kNoFile;
    const Copy result = CopyStream(stream, copy, whenNoWriter);
    if (result == Copy::kMade) return copy;
    ::close(copy);
    return result == Copy::kNoWriter ? kNoWriter : kNoFile;
}

}  // namespace fileio
}  // namespace vantor
