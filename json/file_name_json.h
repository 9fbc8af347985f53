// SPDX-License-Identifier: Apache-2.0
// How a vantor-json object shows the name of its file.
#pragma once

#include <string>

#include "pe/file_io.h"

namespace vantor {

struct ShownFileName {
    // The name as JSON text: the name itself when it is valid UTF-8 (or, on Windows, UTF-16),
    // else its bytes mapped as every byte string of the object is (BytesAsText).
    std::string text;
    // When `text` is not the name itself: the name's exact bytes in base64 (RFC 4648), else "".
    std::string base64;
};

ShownFileName ShowFileName(const PathChar* name);

// Any byte string (a member's name in an archive) as ShowFileName shows a file name on Linux.
ShownFileName ShowName(const std::string& bytes);

class ObjectWriter;  // json/object_writer.h

// Writes `file`, and `file_bytes` when the name is not valid text.
void WriteFileName(const PathChar* fileName, ObjectWriter& object);

// Bytes in base64 (RFC 4648, with padding).
std::string Base64(const std::string& bytes);

}  // namespace vantor
