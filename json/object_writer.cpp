// SPDX-License-Identifier: Apache-2.0
#include "json/object_writer.h"

namespace vantor {

// Walks the value recursively, so objects keep insertion order. Numbers go out by their stored
// kind: an unsigned value is written with Unsigned, never as signed or double.
void WriteJson(ValueSink& sink, const Json& value) {
    switch (value.type()) {
        case Json::value_t::object:
            sink.BeginObject();
            for (const auto& [name, member] : value.items()) {
                sink.Key(name);
                WriteJson(sink, member);
            }
            sink.EndObject();
            return;
        case Json::value_t::array:
            sink.BeginArray();
            for (const Json& element : value) WriteJson(sink, element);
            sink.EndArray();
            return;
        case Json::value_t::string: sink.String(value.get_ref<const std::string&>()); return;
        case Json::value_t::boolean: sink.Bool(value.get<bool>()); return;
        case Json::value_t::number_unsigned: sink.Unsigned(value.get<uint64_t>()); return;
        case Json::value_t::number_integer: sink.Signed(value.get<int64_t>()); return;
        case Json::value_t::number_float: sink.Double(value.get<double>()); return;
        // These kinds reach the throw below, so the sink may already hold a partly written
        // enclosing value when it is raised.
        case Json::value_t::null:
        case Json::value_t::binary:
        case Json::value_t::discarded: break;
    }
    // No writer makes a null or a binary value; were one made, its text would still be valid.
    throw std::logic_error("a JSON value vantor-json does not write");
}

ObjectWriter::ObjectWriter(ValueSink& sink) : ObjectWriter(sink, nullptr) {}

// The object opens in the sink at once, so the caller must already be at a value position. It
// stays open until End, because nothing closes it on destruction.
ObjectWriter::ObjectWriter(ValueSink& sink, Budget* budget) : sink_(sink), budget_(budget) { sink_.BeginObject(); }

void ObjectWriter::End() { sink_.EndObject(); }

void ObjectWriter::Member(const char* name, bool value) {
    sink_.Key(name);
    sink_.Bool(value);
}

void ObjectWriter::Member(const char* name, double value) {
    sink_.Key(name);
    sink_.Double(value);
}

void ObjectWriter::Member(const char* name, const char* text) {
    sink_.Key(name);
    sink_.String(text);
}

void ObjectWriter::Member(const char* name, const std::string& text) {
    sink_.Key(name);
    sink_.String(text);
}

void ObjectWriter::Member(const char* name, FileBytes bytes) {
    sink_.Key(name);
    sink_.Latin1(bytes.bytes);
}

void ObjectWriter::Member(const char* name, const Json& value) {
    sink_.Key(name);
    WriteJson(sink_, value);
}

// The order is always `error`, then `code`, the same as in ErrorJson.
void ObjectWriter::Error(ErrorCode code, const std::string& text) {
    Member("error", text);
    Member("code", ErrorCodeName(code));
}

Json ErrorJson(ErrorCode code, const std::string& text) { return {{"error", text}, {"code", ErrorCodeName(code)}}; }

// A stop by the budget wins over the reader's note. When the list is whole and there is no reader
// note, no `cut` member is written.
void ObjectWriter::Cut(bool whole, uint64_t budget, const char* readerCut) {
    if (!whole) {
        Member("cut", OutputBudgetCut(budget));
    } else if (readerCut != nullptr) {
        Member("cut", readerCut);
    }
}

// `start` was taken just after the member's key, so the key stays and only its value becomes the
// error object. The inner writer has no budget.
void ObjectWriter::ReplaceWithOutOfMemoryError(const ValueSink::Mark& start) {
    sink_.Truncate(start);
    ObjectWriter inner(sink_);
    inner.Error(ErrorCode::kOutOfMemory, kOutOfMemory);
    inner.End();
}

// The shift rounds down to whole MiB: 8 << 20 gives "8 MiB", and 2 << 20 gives "2 MiB".
std::string OutputBudgetCut(uint64_t budget) {
    return "The list passed " + std::to_string(budget >> 20) + " MiB of JSON text, the most it may take; the rest is left out";
}

}  // namespace vantor
