// SPDX-License-Identifier: Apache-2.0
// vantor-json's object as Python objects: the writer's values are recorded on a tape while the
// library works without the interpreter lock, then turned into dicts, lists, str, int, float and
// bool with the lock held. The objects are those json.loads gives for vantor-json's line, since
// both come from the same writer calls.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "json/value_sink.h"

namespace vantor::python {

class ObjectTape : public ValueSink {
public:
    // The Python object of what was recorded (a new reference), or nullptr with a Python
    // exception set. Needs the interpreter lock.
    PyObject* ToPython() const;

protected:
    void PutSeparator(char) override {}
    void PutBracket(char bracket) override { *Extend(1) = bracket; }
    void PutKey(std::string_view name) override { PutBytes(kKey, name); }
    void PutString(std::string_view text) override { PutBytes(kString, text); }
    void PutLatin1(std::string_view bytes) override { PutBytes(kLatin1, bytes); }
    void PutUnsigned(uint64_t value, std::string_view) override { PutNumber(kUnsigned, value); }
    void PutSigned(int64_t value, std::string_view) override { PutNumber(kSigned, value); }
    void PutDouble(double value, std::string_view) override { PutNumber(kDouble, value); }
    void PutBool(bool value) override { *Extend(1) = value ? kTrue : kFalse; }
    size_t BackEndPosition() const override { return size_; }
    void TruncateBackEnd(size_t position) override { size_ = position; }

private:
    // The tape: a tag byte per value, the brackets as themselves; a string's tag is followed by its
    // length (size_t) and bytes, a number's by its bytes.
    static constexpr char kKey = 'K', kString = 'S', kLatin1 = 'L', kUnsigned = 'U', kSigned = 'I',
                          kDouble = 'D', kTrue = 't', kFalse = 'f';

    void PutBytes(char tag, std::string_view bytes);
    template <typename Number>
    void PutNumber(char tag, Number value) {
        char* at = Extend(1 + sizeof value);
        *at = tag;
        std::memcpy(at + 1, &value, sizeof value);
    }
    // The tape one `count` bytes longer: where they go. A buffer of its own rather than a string,
    // so that a value costs a copy and no call.
    char* Extend(size_t count) {
        if (capacity_ - size_ < count) Grow(count);
        char* at = tape_.get() + size_;
        size_ += count;
        return at;
    }
    void Grow(size_t count);

    std::unique_ptr<char[]> tape_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace vantor::python
