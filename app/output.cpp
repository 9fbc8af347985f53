// SPDX-License-Identifier: Apache-2.0
#include "app/output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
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

int FinishStandardOutput(const char* programName, int status) {
    // What is still buffered is written here. errno tells why a write failed: the flush sets it
    // when it fails, and where a C runtime writes a report as it is printed (as on Windows), every
    // print after the first failure failed again and set it.
    const bool flushed = std::fflush(stdout) == 0;
    const int reason = errno != 0 ? errno : EIO;
    if (flushed && !std::ferror(stdout)) return status;
    if (!ReaderWentAway(reason)) {
        std::fprintf(stderr, "%s: error writing standard output: %s\n", programName, std::strerror(reason));
    }
    return 1;
}

}  // namespace vantor
