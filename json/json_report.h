// SPDX-License-Identifier: Apache-2.0
// Every answer about one file as one JSON object on one line, for vantor-json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json/value_sink.h"
#include "pe/file_io.h"
#include "pe/pe_file.h"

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
    // The questions of a comma-separated list of their member names (none for an empty list);
    // absent when a name is no question's, and `unknown` then holds it.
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
// The file is read through the block cache unless `reads` asks for one read per field; the object
// is the same either way.
FileDescription DescribeFile(const PathChar* fileName, const Questions& questions = Questions::All(),
                             FileReads reads = FileReads::kBlockCached);

// The same for an image in memory: the object a file of those bytes named `name` would have.
FileDescription DescribeBytes(const uint8_t* bytes, size_t size, const PathChar* name,
                              const Questions& questions = Questions::All());

// The same objects written to any sink (the Python module's objects come from these); each
// returns whether the file loaded.
bool DescribeFile(const PathChar* fileName, const Questions& questions, FileReads reads, ValueSink& sink);
bool DescribeBytes(const uint8_t* bytes, size_t size, const PathChar* name, const Questions& questions,
                   ValueSink& sink);

class ObjectWriter;  // json/object_writer.h

// The same with name members of another shape, which `writeName` writes in place of `file` (an
// archive's member, json/archive_member_json.h); the other members are those of DescribeBytes.
FileDescription DescribeBytes(const uint8_t* bytes, size_t size, const std::function<void(ObjectWriter&)>& writeName,
                              const Questions& questions);
bool DescribeBytes(const uint8_t* bytes, size_t size, const std::function<void(ObjectWriter&)>& writeName,
                   const Questions& questions, ValueSink& sink);

}  // namespace vantor
