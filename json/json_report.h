// SPDX-License-Identifier: Apache-2.0
// Every answer about one file as one JSON object on one line, for vantor-json.
#pragma once

#include <string>

#include "pe/file_io.h"

namespace vantor {

// A byte string as JSON text: every byte below 0x80 stands for itself, every byte from 0x80 up
// for the code point of the same number (U+0080 to U+00FF), so any bytes give valid UTF-8 and
// come back whole by encoding the text as Latin-1.
std::string BytesAsText(const char* bytes);

struct FileDescription {
    std::string json;  // the object, without a line break
    bool loaded;       // false: the object holds the load failure alone
};

// Loads the file and answers every question. The name goes to the loader as it stands;
// `fileNameText` is how the object shows it.
FileDescription DescribeFile(const PathChar* fileName, const std::string& fileNameText);

}  // namespace vantor
