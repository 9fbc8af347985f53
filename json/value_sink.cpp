// SPDX-License-Identifier: Apache-2.0
#include "json/value_sink.h"

#include <array>
#include <charconv>

#include <nlohmann/json.hpp>

namespace vantor {

namespace {

// What JSON writes for each byte of a string below 0x80 that it escapes; empty for the others.
// JSON's rules name five control characters and write the rest as \u00xx with lower-case digits.
struct Escapes {
    std::array<std::array<char, 7>, 128> text{};
    std::array<uint8_t, 256> extraLength{};  // the escape's length less the byte's own
};

Escapes MakeEscapes() {
    Escapes escapes;
    constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned byte = 0; byte < 0x20; ++byte) {
        escapes.text[byte] = {'\\', 'u', '0', '0', kDigits[byte >> 4], kDigits[byte & 0xF], '\0'};
    }
    const std::pair<char, char> named[] = {{'\b', 'b'}, {'\t', 't'}, {'\n', 'n'}, {'\f', 'f'}, {'\r', 'r'},
                                           {'"', '"'},  {'\\', '\\'}};
    for (const auto& [byte, letter] : named) escapes.text[static_cast<unsigned char>(byte)] = {'\\', letter, '\0'};
    for (unsigned byte = 0; byte < 128; ++byte) {
        const size_t length = std::char_traits<char>::length(escapes.text[byte].data());
        escapes.extraLength[byte] = static_cast<uint8_t>(length == 0 ? 0 : length - 1);
    }
    return escapes;
}

const Escapes kEscapes = MakeEscapes();

// The JSON text of a string: runs of bytes that stand for themselves are copied at once.
// `latin1`: every byte from 0x80 up becomes the two bytes of its code point's UTF-8 form.
void AppendEscaped(std::string& out, std::string_view bytes, bool latin1) {
    out += '"';
    size_t runStart = 0;
    for (size_t at = 0; at < bytes.size(); ++at) {
        const auto byte = static_cast<unsigned char>(bytes[at]);
        const bool plain = byte < 0x80 ? kEscapes.extraLength[byte] == 0 : !latin1;
        if (plain) continue;
        out.append(bytes.data() + runStart, at - runStart);
        runStart = at + 1;
        if (byte < 0x80) {
            out += kEscapes.text[byte].data();
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    out.append(bytes.data() + runStart, bytes.size() - runStart);
    out += '"';
}

uint64_t EscapedLength(std::string_view bytes, bool latin1) {
    uint64_t length = bytes.size() + 2;
    for (const char character : bytes) {
        const auto byte = static_cast<unsigned char>(character);
        length += byte < 0x80 ? kEscapes.extraLength[byte] : latin1 ? 1 : 0;
    }
    return length;
}

}  // namespace

void AppendStringJson(std::string& out, std::string_view text) { AppendEscaped(out, text, false); }

void AppendLatin1Json(std::string& out, std::string_view bytes) { AppendEscaped(out, bytes, true); }

void ValueSink::BeforeValue() {
    if (needsComma_) {
        PutSeparator(',');
        ++textLength_;
    }
    needsComma_ = true;
}

void ValueSink::Bracket(char bracket, bool opens) {
    if (opens) BeforeValue();
    PutBracket(bracket);
    ++textLength_;
    needsComma_ = !opens;
}

void ValueSink::BeginObject() { Bracket('{', true); }
void ValueSink::EndObject() { Bracket('}', false); }
void ValueSink::BeginArray() { Bracket('[', true); }
void ValueSink::EndArray() { Bracket(']', false); }

void ValueSink::Key(std::string_view name) {
    BeforeValue();
    PutKey(name);
    PutSeparator(':');
    textLength_ += EscapedLength(name, false) + 1;
    needsComma_ = false;
}

void ValueSink::String(std::string_view text) {
    BeforeValue();
    PutString(text);
    textLength_ += EscapedLength(text, false);
}

void ValueSink::Latin1(std::string_view bytes) {
    BeforeValue();
    PutLatin1(bytes);
    textLength_ += EscapedLength(bytes, true);
}

void ValueSink::Unsigned(uint64_t value) { Integer(value, &ValueSink::PutUnsigned); }

void ValueSink::Signed(int64_t value) { Integer(value, &ValueSink::PutSigned); }

template <typename Value>
void ValueSink::Integer(Value value, void (ValueSink::*put)(Value, std::string_view)) {
    BeforeValue();
    std::array<char, 24> buffer;
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const std::string_view text(buffer.data(), static_cast<size_t>(result.ptr - buffer.data()));
    (this->*put)(value, text);
    textLength_ += text.size();
}

void ValueSink::Double(double value) {
    BeforeValue();
    // JSON's library writes the shortest text that reads back as the same double: the digits
    // every vantor-json object has carried.
    const std::string text = nlohmann::ordered_json(value).dump();
    PutDouble(value, text);
    textLength_ += text.size();
}

void ValueSink::Bool(bool value) {
    BeforeValue();
    PutBool(value);
    textLength_ += value ? 4 : 5;
}

void ValueSink::Truncate(const Mark& mark) {
    TruncateBackEnd(mark.backEnd);
    textLength_ = mark.textLength;
    needsComma_ = mark.needsComma;
}

}  // namespace vantor
