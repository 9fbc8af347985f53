// SPDX-License-Identifier: Apache-2.0
// The list of file names that vantor-json reads from standard input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vantor {

// How the names of a list are separated: by line breaks, or by zero bytes (-0), as
// `find -print0` writes them.
enum class NameSeparator { kLineBreak, kZeroByte };

// Reads names one at a time, in bounded memory whatever the input holds.
class NameList {
public:
    enum class Next {
        kName,     // `name` holds the next name
        kSkipped,  // a name too long for any path was read past; Problem() says so
        kEnd,      // the list is over
        kFailed,   // the list cannot be read on; Problem() says why
    };

    // The longest name the system accepts as a path, in bytes.
    static const size_t kLongestName;

    NameList(std::FILE* in, NameSeparator separator) : in_(in), separator_(separator) {}

    // The next name that is not empty. After kFailed and kEnd, every call gives kEnd.
    Next Read(std::string& name);

    // Why the last call gave kSkipped or kFailed, as a line for standard error without the
    // program's name.
    const std::string& Problem() const { return problem_; }

private:
    Next Fail(std::string problem);

    std::FILE* in_;
    NameSeparator separator_;
    uint64_t number_ = 0;  // of the name being read, empty ones included, from 1
    bool over_ = false;
    std::string problem_;
};

}  // namespace vantor
