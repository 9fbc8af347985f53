// SPDX-License-Identifier: Apache-2.0
#include "app/name_list.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace vantor {

#ifdef _WIN32
// 32,767 UTF-16 units, the longest path Windows takes, at most 3 bytes of UTF-8 each.
const size_t NameList::kLongestName = 32767 * 3;
#else
// PATH_MAX counts the terminating zero byte.
const size_t NameList::kLongestName = PATH_MAX - 1;
#endif

NameList::Next NameList::Fail(std::string problem) {
    problem_ = std::move(problem);
    over_ = true;
    return Next::kFailed;
}

NameList::Next NameList::Read(std::string& name) {
    const char end = separator_ == NameSeparator::kZeroByte ? '\0' : '\n';
    // Where a problem lies, for its message.
    const auto place = [&] {
        return (separator_ == NameSeparator::kZeroByte ? "name " : "line ") + std::to_string(number_);
    };
    while (!over_) {
        name.clear();
        ++number_;
        bool tooLong = false;
        int c;
        // errno is cleared first: a failed read sets it, and nothing else runs in this loop.
        errno = 0;
        while ((c = std::getc(in_)) != EOF && c != end) {
            if (c == '\0') {
                return Fail("standard input holds a zero byte, in " + place() +
                            ": names separated by zero bytes need -0");
            }
            // Past the longest name, the rest of it is read and dropped: memory stays bounded.
            if (name.size() < kLongestName) {
                name += static_cast<char>(c);
            } else {
                tooLong = true;
            }
        }
        if (c == EOF) {
            if (std::ferror(in_)) {
                // What was read of the name is not a name: nothing partial is examined.
                const int reason = errno;
                return Fail(std::string("error reading standard input: ") +
                            (reason != 0 ? std::strerror(reason) : "unknown error"));
            }
            over_ = true;
        }
        if (tooLong) {
            const std::string which = separator_ == NameSeparator::kZeroByte ? place() : "the name in " + place();
            problem_ = which + " of standard input is longer than " +
                       std::to_string(kLongestName) + " bytes, the longest path the system accepts: skipped";
            return Next::kSkipped;
        }
        if (!name.empty()) return Next::kName;
    }
    return Next::kEnd;
}

}  // namespace vantor
