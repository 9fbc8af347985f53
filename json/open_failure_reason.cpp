// SPDX-License-Identifier: Apache-2.0
#include "json/open_failure_reason.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vantor {

namespace {

#ifdef _WIN32
using Status = struct _stat64;
// On Windows the wide-character calls are used, and _O_BINARY keeps the read untranslated.
int StatusOf(const wchar_t* name, Status& status) { return _wstat64(name, &status); }
int OpenToRead(const wchar_t* name) { return _wopen(name, _O_RDONLY | _O_BINARY); }
void CloseFile(int fd) { _close(fd); }
#else
using Status = struct stat;
int StatusOf(const char* name, Status& status) { return ::stat(name, &status); }
// Non-blocking: a FIFO without a writer must not hold the question up.
int OpenToRead(const char* name) { return ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }
void CloseFile(int fd) { ::close(fd); }
#endif

}  // namespace

// The checks are asked in order: stat first, to catch a missing file or a denied path; then
// whether it is a directory; then a real open, to catch a denied read. The descriptor is closed at
// once.
std::string OpenFailureReason(const PathChar* name) {
    Status status;
    if (StatusOf(name, status) != 0) return std::strerror(errno);
    // Opening a directory read-only can succeed, which would leave no reason to give, so EISDIR is
    // named here.
    if ((status.st_mode & S_IFMT) == S_IFDIR) return std::strerror(EISDIR);
    const int fd = OpenToRead(name);
    if (fd < 0) return std::strerror(errno);
    CloseFile(fd);
    // Every check passed, so the system gives no reason.
    return "";
}

}  // namespace vantor
