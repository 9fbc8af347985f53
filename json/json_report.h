// SPDX-License-Identifier: Apache-2.0
// Every answer about one file as one JSON object on one line, for vantor-json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pe/file_io.h"

namespace vantor {

// A byte string as JSON text: every byte below 0x80 stands for itself, every byte from 0x80 up
// for the code point of the same number (U+0080 to U+00FF), so any bytes give valid UTF-8 and
// come back whole by encoding the text as Latin-1.
std::string BytesAsText(const char* bytes);

// The questions an object answers, each a member of the object (`validation`, `exports`, ...).
class Questions {
public:
    // Every question.
    static Questions All();
    // The questions of a comma-separated list of their member names; absent when a name is no
    // question's, and `unknown` then holds it.
    static std::optional<Questions> Named(const std::string& list, std::string& unknown);
    // The member names of every question, comma-separated, in the order of the object.
    static std::string Names();

    bool Asks(size_t question) const { return asked_[question]; }

private:
    std::vector<bool> asked_;
};

struct FileDescription {
    std::string json;  // the object, without a line break
    bool loaded;       // false: the object holds the load failure alone
};

// Loads the file and answers the questions asked. The name goes to the loader as it stands.
FileDescription DescribeFile(const PathChar* fileName, const Questions& questions = Questions::All());

}  // namespace vantor
