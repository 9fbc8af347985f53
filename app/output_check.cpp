// SPDX-License-Identifier: Apache-2.0
#include "app/output_check.h"

#include <cerrno>
#include <cstring>

namespace vantor {

bool FlushOutput(std::FILE* out, const char* program, std::FILE* err) {
    errno = 0;
    // A write that failed earlier left the stream's error flag set, even when this flush succeeds.
    const bool failed = std::fflush(out) != 0 || std::ferror(out) != 0;
    if (!failed) return true;
    const int reason = errno;
    if (reason != EPIPE) {
        std::fprintf(err, "%s: error writing standard output: %s\n", program,
                     reason != 0 ? std::strerror(reason) : "unknown error");
        std::fflush(err);
    }
    return false;
}

}  // namespace vantor
