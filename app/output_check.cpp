// SPDX-License-Identifier: Apache-2.0
#include "app/output_check.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <cstdlib>
#include <winerror.h>
#endif

namespace vantor {
namespace {

// Whether the failed write met a reader that had gone away. The Windows C runtime reports a pipe
// closed at its far end as EINVAL; the system's own code, which it keeps in _doserrno, says so
// (ERROR_NO_DATA from Windows, ERROR_PIPE_NOT_CONNECTED from Wine).
bool ReaderWentAway(int reason) {
#ifdef _WIN32
    return reason == EPIPE || _doserrno == ERROR_NO_DATA || _doserrno == ERROR_PIPE_NOT_CONNECTED ||
           _doserrno == ERROR_BROKEN_PIPE;
#else
    return reason == EPIPE;
#endif
}

}  // namespace

bool FlushOutput(std::FILE* out, const char* program, std::FILE* err) {
    // errno tells why a write failed: the flush sets it when it fails, and where a C runtime
    // drops what it could not write (as on Windows), every write after the first failure failed
    // again and set it. A write that failed earlier left the stream's error flag set, even when
    // this flush succeeds.
    const bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    if (!failed) return true;
    const int reason = errno;
    if (!ReaderWentAway(reason)) {
        std::fprintf(err, "%s: error writing standard output: %s\n", program,
                     reason != 0 ? std::strerror(reason) : "unknown error");
        std::fflush(err);
    }
    return false;
}

}  // namespace vantor
