// SPDX-License-Identifier: Apache-2.0
// Where the vantor-json object goes as it is written: a stream of values (objects, arrays, member
// names, strings, numbers) handed to a back end, which makes JSON text (JsonTextSink) or anything
// else with the same shape (the Python module builds its objects from one). The sink places the
// separators and counts the length the JSON text has, whatever the back end, so that a limit on
// the line cuts every back end at the same place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantor {

class ValueSink {
public:
    // A place in the stream to come back to, from Mark to Truncate.
    struct Mark {
        size_t backEnd;      // the back end's own position
        uint64_t textLength;
        bool needsComma;
    };

    virtual ~ValueSink() = default;

    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // A member name: UTF-8 text.
    void Key(std::string_view name);
    // A string value: UTF-8 text.
    void String(std::string_view text);
    // A string value of bytes from the file, each byte below 0x80 standing for itself and each
    // from 0x80 up for the code point of the same number (U+0080 to U+00FF), so that any bytes
    // give valid text and come back whole by encoding it as Latin-1.
    void Latin1(std::string_view bytes);
    void Unsigned(uint64_t value);
    void Signed(int64_t value);
    void Double(double value);
    void Bool(bool value);

    // The length of the JSON text of everything written so far.
    uint64_t TextLength() const { return textLength_; }
    Mark Here() const { return {BackEndPosition(), textLength_, needsComma_}; }
    // Forgets everything written after the mark.
    void Truncate(const Mark& mark);

protected:
    // The back end: each call gets one value or bracket, the separators are the sink's.
    virtual void PutSeparator(char separator) = 0;  // ',' or ':'
    virtual void PutBracket(char bracket) = 0;      // '{', '}', '[' or ']'
    virtual void PutKey(std::string_view name) = 0;
    virtual void PutString(std::string_view text) = 0;
    virtual void PutLatin1(std::string_view bytes) = 0;
    // `text` is the number as JSON writes it, which a text back end copies.
    virtual void PutUnsigned(uint64_t value, std::string_view text) = 0;
    virtual void PutSigned(int64_t value, std::string_view text) = 0;
    virtual void PutDouble(double value, std::string_view text) = 0;
    virtual void PutBool(bool value) = 0;
    virtual size_t BackEndPosition() const = 0;
    virtual void TruncateBackEnd(size_t position) = 0;

private:
    void BeforeValue();
    // A number in decimal, handed to the back end by `put`.
    template <typename Value>
    void Integer(Value value, void (ValueSink::*put)(Value, std::string_view));
    void Bracket(char bracket, bool opens);

    uint64_t textLength_ = 0;
    bool needsComma_ = false;
};

// The JSON text of a string (with its quotes), as JSON's own rules escape it: a quote, a
// backslash and the control characters below U+0020, the latter as \b, \t, \n, \f, \r or \u00xx;
// nothing else is escaped. `AppendLatin1Json` takes bytes as ValueSink::Latin1 does.
void AppendStringJson(std::string& out, std::string_view text);
void AppendLatin1Json(std::string& out, std::string_view bytes);

// Appends the JSON text to a string: the object as vantor-json writes it.
class JsonTextSink : public ValueSink {
public:
    explicit JsonTextSink(std::string& out) : out_(out) {}

protected:
    void PutSeparator(char separator) override { out_ += separator; }
    void PutBracket(char bracket) override { out_ += bracket; }
    void PutKey(std::string_view name) override { AppendStringJson(out_, name); }
    void PutString(std::string_view text) override { AppendStringJson(out_, text); }
    void PutLatin1(std::string_view bytes) override { AppendLatin1Json(out_, bytes); }
    void PutUnsigned(uint64_t, std::string_view text) override { out_ += text; }
    void PutSigned(int64_t, std::string_view text) override { out_ += text; }
    void PutDouble(double, std::string_view text) override { out_ += text; }
    void PutBool(bool value) override { out_ += value ? "true" : "false"; }
    size_t BackEndPosition() const override { return out_.size(); }
    void TruncateBackEnd(size_t position) override { out_.resize(position); }

private:
    std::string& out_;
};

}  // namespace vantor
