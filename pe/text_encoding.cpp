// SPDX-License-Identifier: Apache-2.0
#include "pe/text_encoding.h"

#include <cstdint>

namespace vantor {

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Writes one code point as one to four UTF-8 bytes; e.g. U+00E9 takes the two-byte branch: 0xC0 |
// (0xE9 >> 6) = 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9. Callers pass code points no higher than
// U+10FFFF.
void AppendUtf8(std::string& text, char32_t codePoint) {
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The length of the well-formed UTF-8 sequence at the start of bytes, or 0 when there is none
// (the ranges of the Unicode standard's table of well-formed byte sequences).
uint32_t WellFormedSequenceLength(ByteView bytes) {
    const uint8_t first = bytes.U8At(0);
    if (first < 0x80) return 1;
    uint32_t length = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // Lead bytes 0xC0 and 0xC1 (only overlong forms), lone continuation bytes 0x80 to 0xBF and
    // 0xF5 and above all reach the final branch and return 0.
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;   // no overlong form
        if (first == 0xED) high = 0x9F;  // no surrogate
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;   // no overlong form
        if (first == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the view yields 0, so only its lead byte becomes U+FFFD and
    // each continuation byte after it is judged on its own.
    if (!bytes.Holds(0, length)) return 0;
    // Only the second byte has a narrowed range; e.g. E0 80 80 fails here because 0x80 is below
    // 0xA0.
    if (bytes.data[1] < low || bytes.data[1] > high) return 0;
    for (uint32_t i = 2; i < length; ++i) {
        if (bytes.data[i] < 0x80 || bytes.data[i] > 0xBF) return 0;
    }
    return length;
}

}  // namespace

std::string Utf16ToUtf8(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size / 2);
    const uint32_t units = bytes.size / 2;
    for (uint32_t i = 0; i < units; ++i) {
        const uint16_t unit = bytes.U16At(2 * i);
        // A high unit pairs only with an immediately following low unit; e.g. D83D DE00 gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        if (IsHighSurrogate(unit) && i + 1 < units && IsLowSurrogate(bytes.U16At(2 * (i + 1)))) {
            const uint16_t low = bytes.U16At(2 * (i + 1));
            AppendUtf8(text, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (low - 0xDC00));
            // Skips the low unit just consumed.
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(text, kReplacementCharacter);
        } else {
            AppendUtf8(text, unit);
        }
    }
    if (bytes.size % 2 != 0) AppendUtf8(text, kReplacementCharacter);
    return text;
}

std::string RepairedUtf8(ByteView bytes) {
    std::string text;
    text.reserve(bytes.size);
    uint32_t pos = 0;
    while (pos < bytes.size) {
        const uint32_t length = WellFormedSequenceLength(bytes.From(pos));
        if (length == 0) {
            AppendUtf8(text, kReplacementCharacter);
            // Advancing a single byte lets the next byte start afresh: E2 82 41 gives U+FFFD,
            // U+FFFD, then 'A'.
            ++pos;
        } else {
            text.append(reinterpret_cast<const char*>(bytes.data + pos), length);
            pos += length;
        }
    }
    return text;
}

}  // namespace vantor
