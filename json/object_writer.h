// SPDX-License-Identifier: Apache-2.0
// The streaming writer of the vantor-json object. Each group of members (validation, exports,
// ...) is written by a function of its own, `void Write<Group>(const PeFile&, ObjectWriter&)`,
// which json_report.cpp calls through ObjectOrError from one row of its question table
// (kQuestions); strings from the file go through BytesAsText (json/json_report.h).
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vantor {

// Member order is the order written, so the order of insertion is kept.
using Json = nlohmann::ordered_json;

// Writes one JSON object member by member, so that a long list goes out record by record instead
// of being held as a whole document first.
class ObjectWriter {
public:
    // The value of a member that ran out of memory, as vantor prints that message alone.
    static constexpr char kOutOfMemory[] = "Not enough memory to complete the command.";

    // Starts the object at the end of `out`.
    explicit ObjectWriter(std::string& out);
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void End();

    void Member(const char* name, const Json& value);

    // A member whose value is an array, one element per record, made by `toJson`.
    template <typename Records, typename ToJson>
    void Array(const char* name, const Records& records, ToJson toJson) {
        Name(name);
        out_ += '[';
        bool first = true;
        for (const auto& record : records) {
            if (!first) out_ += ',';
            first = false;
            out_ += toJson(record).dump();
        }
        out_ += ']';
    }

    // A member whose value is an object, written by `fill` through a writer of its own. When
    // memory runs out on the way, what was written of the value gives way to an error alone,
    // as a vantor run that runs out of memory prints that message alone.
    template <typename Fill>
    void ObjectOrError(const char* name, Fill fill) {
        Name(name);
        const std::size_t start = out_.size();
        try {
            ObjectWriter inner(out_);
            fill(inner);
            inner.End();
            return;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        ReplaceWithOutOfMemoryError(start);
    }

private:
    void Name(const char* name);
    // Cuts `out` back to `start` and writes the out-of-memory error object there.
    void ReplaceWithOutOfMemoryError(std::size_t start);

    std::string& out_;
    bool first_ = true;
};

}  // namespace vantor
