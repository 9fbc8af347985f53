// SPDX-License-Identifier: Apache-2.0
#include "python/src/object_tape.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vantor::python {

namespace {

// Member names repeat in every object: each is made once and kept, as json.loads keeps the
// names of one document. Names come from the writer's own list, apart from the few that carry
// text from a file (a version record's string names): the table has a fixed number of places,
// and a name whose place is taken is made anew each time.
class MemberNames {
public:
    // The name as a str (a new reference), or nullptr with an exception set.
    PyObject* Get(std::string_view name) {
        Place& place = places_[Hash(name) % kPlaces];
        if (place.text == nullptr || place.name != name) {
            PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "strict");
            if (text == nullptr || place.text != nullptr) return text;
            PyUnicode_InternInPlace(&text);
            place = {std::string(name), text};  // the table's reference
        }
        Py_INCREF(place.text);
        return place.text;
    }

private:
    static constexpr size_t kPlaces = 4096;
    struct Place {
        std::string name;
        PyObject* text = nullptr;
    };

    // FNV-1a: names are short, and any spread will do.
    static size_t Hash(std::string_view name) {
        uint32_t hash = 2166136261u;
        for (const char character : name) hash = (hash ^ static_cast<unsigned char>(character)) * 16777619u;
        return hash;
    }

    Place places_[kPlaces];
};

// The names made so far; touched only with the interpreter lock held, kept until the process ends.
MemberNames& Names() {
    static auto* names = new MemberNames();
    return *names;
}

// Reads the tape from `at` on, one value at a time.
class TapeReader {
public:
    explicit TapeReader(const char* tape) : tape_(tape) {}

    // The value at the reading position (a new reference), or nullptr with an exception set.
    PyObject* Value() {
        const char tag = tape_[at_++];
        switch (tag) {
            case '{': return Object();
            case '[': return Array();
            case 'S': {
                const std::string_view text = Bytes();
                return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
            }
            case 'L': {
                const std::string_view bytes = Bytes();
                return PyUnicode_DecodeLatin1(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict");
            }
            case 'U': return PyLong_FromUnsignedLongLong(Number<uint64_t>());
            case 'I': return PyLong_FromLongLong(Number<int64_t>());
            case 'D': return PyFloat_FromDouble(Number<double>());
            case 't': Py_RETURN_TRUE;
            case 'f': Py_RETURN_FALSE;
            default: break;
        }
        PyErr_Format(PyExc_RuntimeError, "vantor: unknown value tag %d in the object tape", tag);
        return nullptr;
    }

private:
    PyObject* Object() {
        PyObject* object = PyDict_New();
        while (object != nullptr && tape_[at_] != '}') {
            ++at_;  // the name's tag
            PyObject* name = Names().Get(Bytes());
            PyObject* value = name == nullptr ? nullptr : Value();
            if (value == nullptr || PyDict_SetItem(object, name, value) != 0) Py_CLEAR(object);
            Py_XDECREF(name);
            Py_XDECREF(value);
        }
        ++at_;
        return object;
    }

    PyObject* Array() {
        PyObject* array = PyList_New(0);
        while (array != nullptr && tape_[at_] != ']') {
            PyObject* value = Value();
            if (value == nullptr || PyList_Append(array, value) != 0) Py_CLEAR(array);
            Py_XDECREF(value);
        }
        ++at_;
        return array;
    }

    std::string_view Bytes() {
        const size_t length = Number<size_t>();
        const std::string_view bytes(tape_ + at_, length);
        at_ += length;
        return bytes;
    }

    template <typename Value>
    Value Number() {
        Value value;
        std::memcpy(&value, tape_ + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }

    const char* tape_;
    size_t at_ = 0;
};

}  // namespace

void ObjectTape::PutBytes(char tag, std::string_view bytes) {
    const size_t length = bytes.size();
    char* at = Extend(1 + sizeof length + length);
    *at = tag;
    std::memcpy(at + 1, &length, sizeof length);
    std::memcpy(at + 1 + sizeof length, bytes.data(), length);
}

void ObjectTape::Grow(size_t count) {
    // Doubling: the tape of a long list is copied a few times, not once per value.
    const size_t capacity = std::max({capacity_ * 2, size_ + count, size_t{4096}});
    auto grown = std::make_unique<char[]>(capacity);
    if (size_ != 0) std::memcpy(grown.get(), tape_.get(), size_);
    tape_ = std::move(grown);
    capacity_ = capacity;
}

PyObject* ObjectTape::ToPython() const {
    // The objects made here form a tree, never a cycle: the cyclic garbage collector, which
    // the many new dicts and lists would wake again and again, has nothing to find in them.
    const int collecting = PyGC_Disable();
    TapeReader reader(tape_.get());
    PyObject* object = reader.Value();
    if (collecting) PyGC_Enable();
    return object;
}

}  // namespace vantor::python
