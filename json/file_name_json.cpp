// SPDX-License-Identifier: Apache-2.0
#include "json/file_name_json.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "json/json_report.h"
#include "json/object_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantor {

std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (size_t at = 0; at < bytes.size(); at += 3) {
        const size_t count = bytes.size() - at < 3 ? bytes.size() - at : 3;
        uint32_t group = 0;
        for (size_t i = 0; i < 3; ++i) {
            group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        // Three bytes make four digits; a last group of one or two bytes makes two or three,
        // and '=' fills the four.
        for (size_t digit = 0; digit < 4; ++digit) {
            text += digit <= count ? kDigits[group >> (18 - 6 * digit) & 0x3F] : '=';
        }
    }
    return text;
}

#ifdef _WIN32
// Windows holds file names as UTF-16; the object shows them as the same text in UTF-8 (an
// unpaired surrogate, which no UTF-8 can hold, as U+FFFD).
ShownFileName ShowFileName(const wchar_t* name) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return {text, ""};
}
#else
// A file name is bytes, most often UTF-8 text.
ShownFileName ShowFileName(const char* name) { return ShowName(name); }
#endif

ShownFileName ShowName(const std::string& bytes) {
    try {
        // The JSON library refuses to write a string that is not valid UTF-8.
        nlohmann::json(bytes).dump();
        return {bytes, ""};
    } catch (const nlohmann::json::type_error&) {
        return {BytesAsText(bytes.c_str()), Base64(bytes)};
    }
}

void WriteFileName(const PathChar* fileName, ObjectWriter& object) {
    const ShownFileName shown = ShowFileName(fileName);
    object.Member("file", shown.text);
    if (!shown.base64.empty()) object.Member("file_bytes", shown.base64);
}

}  // namespace vantor
