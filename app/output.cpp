// SPDX-License-Identifier: Apache-2.0
#include "app/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantor {

int FinishStandardOutput(const char* programName, int status) {
    // The report sits in the stream's buffer until here; the flush is its last write.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // A write that failed earlier left the stream's error flag, and errno may since have changed.
    const int reason = errno != 0 ? errno : EIO;
    if (flushed && !std::ferror(stdout)) return status;
    if (reason != EPIPE) {
        std::fprintf(stderr, "%s: error writing standard output: %s\n", programName, std::strerror(reason));
    }
    return 1;
}

}  // namespace vantor
