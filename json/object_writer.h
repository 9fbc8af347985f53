// SPDX-License-Identifier: Apache-2.0
// The streaming writer of the vantor-json object. Each group of members (validation, exports,
// ...) is written by a function of its own, `void Write<Group>(const PeFile&, ObjectWriter&)`,
// which json_report.cpp calls through ObjectOrError from one row of its question table
// (kQuestions). Values go straight to a ValueSink (json/value_sink.h), which makes the JSON text
// or the Python module's objects from the same calls; bytes from the file are written as
// FileBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "json/value_sink.h"
#include "pe/error_code.h"

namespace vantor {

// Member order is the order written, so the order of insertion is kept.
using Json = nlohmann::ordered_json;

// Bytes from the file, shown as ValueSink::Latin1 shows them: up to the first zero byte of a
// string, or all of a view.
struct FileBytes {
    explicit FileBytes(const char* text) : bytes(text) {}
    explicit FileBytes(std::string_view view) : bytes(view) {}
    std::string_view bytes;
};

// Writes a JSON value to the sink.
void WriteJson(ValueSink& sink, const Json& value);

// Writes one JSON object member by member, so that a long list goes out record by record instead
// of being held as a whole document first.
class ObjectWriter {
public:
    // The value of a member that ran out of memory, as vantor prints that message alone.
    static constexpr char kOutOfMemory[] = "Not enough memory to complete the command.";

    // Starts the object in the sink, where a value belongs.
    explicit ObjectWriter(ValueSink& sink);
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void End();

    void Member(const char* name, bool value);
    template <typename Integer, std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>, int> = 0>
    void Member(const char* name, Integer value) {
        sink_.Key(name);
        if constexpr (std::is_signed_v<Integer>) {
            sink_.Signed(value);
        } else {
            sink_.Unsigned(value);
        }
    }
    void Member(const char* name, double value);
    void Member(const char* name, const char* text);  // UTF-8 text
    void Member(const char* name, const std::string& text);
    void Member(const char* name, FileBytes bytes);
    void Member(const char* name, const Json& value);

    // The members of a question that cannot be answered: `error`, the text people read, and
    // `code`, the name of its ErrorCode, which programs test.
    void Error(ErrorCode code, const std::string& text);
    void Error(const ReadError& error) { Error(error.code, error.message); }

    // No bound on the output of a list.
    static constexpr uint64_t kUnlimited = UINT64_MAX;

    // A member whose value is an array, one element per record, a JSON value made by `toJson`.
    // A list that a crafted file can make longer than any real image's has an output budget: the
    // JSON text of the list, its brackets included, takes at most `budget` bytes, counted by the
    // sink as it is written (so the same for every back end); an element that would pass it is
    // taken back, and the list ends there. The lists inside its elements (Objects) share the
    // budget. Returns whether every record was written, and every record of the lists inside; the
    // caller says `cut` otherwise (OutputBudgetCut).
    template <typename Records, typename ToJson>
    bool Array(const char* name, const Records& records, ToJson toJson, uint64_t budget = kUnlimited) {
        return WriteList(name, records, budget, [&](const auto& record) { WriteJson(sink_, toJson(record)); });
    }

    // A member whose value is an array of objects, one per record, written by `fill(record,
    // element)` straight to the sink, with the same budget as Array's.
    template <typename Records, typename Fill>
    bool Objects(const char* name, const Records& records, Fill fill, uint64_t budget = kUnlimited) {
        return WriteList(name, records, budget, [&](const auto& record) {
            ObjectWriter element(sink_, budget_);
            fill(record, element);
            element.End();
        });
    }

    // The `cut` member after a list written with a budget: the budget's note (OutputBudgetCut) when
    // it stopped the list, `whole` false; else the reader's own note, `readerCut`, if any.
    void Cut(bool whole, uint64_t budget, const char* readerCut = nullptr);

    // A member whose value is an object, written by `fill` through a writer of its own.
    template <typename Fill>
    void Object(const char* name, Fill fill) {
        sink_.Key(name);
        ObjectWriter inner(sink_, budget_);
        fill(inner);
        inner.End();
    }

    // The same, but when memory runs out on the way, what was written of the value gives way to
    // an error alone, as a vantor run that runs out of memory prints that message alone.
    template <typename Fill>
    void ObjectOrError(const char* name, Fill fill) {
        sink_.Key(name);
        const ValueSink::Mark start = sink_.Here();
        try {
            ObjectWriter inner(sink_, budget_);
            fill(inner);
            inner.End();
            return;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        ReplaceWithOutOfMemoryError(start);
    }

    ValueSink& Sink() { return sink_; }

private:
    // Where the lists under one budget must stop (a text length), and whether one has stopped.
    struct Budget {
        uint64_t end;
        bool reached;
    };

    // A writer inside another, holding its lists to the other's budget (none: nullptr).
    ObjectWriter(ValueSink& sink, Budget* budget);

    template <typename Records, typename WriteElement>
    bool WriteList(const char* name, const Records& records, uint64_t budget, WriteElement writeElement) {
        sink_.Key(name);
        // A budget of this list's own holds it and the lists inside; without one, the budget of
        // the list around it, if any. The writer's own budget comes back however the list ends.
        Budget own{budget == kUnlimited ? kUnlimited : sink_.TextLength() + budget, false};
        struct Restore {
            Budget*& budget;
            Budget* saved;
            ~Restore() { budget = saved; }
        } restore{budget_, budget_};
        if (budget != kUnlimited) budget_ = &own;
        sink_.BeginArray();
        for (const auto& record : records) {
            if (budget_ != nullptr && budget_->reached) break;
            const ValueSink::Mark before = sink_.Here();
            writeElement(record);
            // The element and the list's closing bracket must fit; an element whose own list
            // reached the budget stays, cut, as that list says.
            if (budget_ != nullptr && !budget_->reached && sink_.TextLength() + 1 > budget_->end) {
                sink_.Truncate(before);
                budget_->reached = true;
            }
        }
        sink_.EndArray();
        return budget_ == nullptr || !budget_->reached;
    }

    // Forgets what was written after `start` and writes the out-of-memory error object there.
    void ReplaceWithOutOfMemoryError(const ValueSink::Mark& start);

    ValueSink& sink_;
    Budget* budget_ = nullptr;
};

// The members of an error, as ObjectWriter::Error writes them, as a JSON value: for an element of
// a list written by Array.
Json ErrorJson(ErrorCode code, const std::string& text);

// The `cut` text of a list that its output budget stopped.
std::string OutputBudgetCut(uint64_t budget);

}  // namespace vantor
