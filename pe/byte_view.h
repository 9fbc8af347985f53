// SPDX-License-Identifier: Apache-2.0
// A bounded, read-only view over bytes read from the file. Every access is checked against the
// view's size in subtraction form (pos <= size && width <= size - pos), so that no position or
// width taken from the file can wrap the check; values are loaded little-endian with memcpy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantor {

struct ByteView {
    const uint8_t* data;
    uint32_t size;

    bool Holds(uint32_t pos, uint32_t width) const { return pos <= size && width <= size - pos; }

    // The bytes from pos to the end; empty when pos lies beyond the end.
    ByteView From(uint32_t pos) const {
        return pos <= size ? ByteView{data + pos, size - pos} : ByteView{data + size, 0};
    }

    // The first count bytes, or all of them when the view is shorter.
    ByteView Take(uint32_t count) const { return ByteView{data, count < size ? count : size}; }

    // Little-endian values; 0 when the bytes do not lie inside the view.
    uint8_t U8At(uint32_t pos) const { return pos < size ? data[pos] : 0; }
    uint16_t U16At(uint32_t pos) const {
        uint16_t value = 0;
        if (Holds(pos, sizeof value)) std::memcpy(&value, data + pos, sizeof value);
        return value;
    }
    uint32_t U32At(uint32_t pos) const {
        uint32_t value = 0;
        if (Holds(pos, sizeof value)) std::memcpy(&value, data + pos, sizeof value);
        return value;
    }
    uint64_t U64At(uint32_t pos) const {
        uint64_t value = 0;
        if (Holds(pos, sizeof value)) std::memcpy(&value, data + pos, sizeof value);
        return value;
    }

    // Copies the string at pos into a fixed-width field, always zero-terminated. The copy stops
    // at the first zero byte, at the end of the view or when the field is full, whichever comes
    // first; it is empty when pos lies outside the view.
    template <size_t Width>
    void CopyString(uint32_t pos, char (&field)[Width]) const {
        static_assert(Width > 0, "a field holds at least its terminating zero");
        const ByteView rest = From(pos);
        size_t length = 0;
        while (length + 1 < Width && length < rest.size && rest.data[length] != 0) {
            field[length] = static_cast<char>(rest.data[length]);
            ++length;
        }
        field[length] = '\0';
    }
};

}  // namespace vantor
