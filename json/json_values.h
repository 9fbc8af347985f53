// SPDX-License-Identifier: Apache-2.0
// The JSON forms of values that several groups of members write: 64-bit values, lists of
// published names, versions.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "json/object_writer.h"

namespace vantor {

// A 64-bit value as text, "0x" and lower-case hexadecimal digits: a JSON number beyond 2^53
// loses digits in JavaScript and in jq, a string does not.
inline std::string HexText(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// The name's member, left out for a value the format does not name.
inline void AddName(Json& object, const char* member, const char* name) {
    if (name != nullptr) object[member] = name;
}

inline Json Names(const std::vector<const char*>& names) {
    Json list = Json::array();
    for (const char* name : names) list.push_back(name);
    return list;
}

inline Json Version(uint32_t major, uint32_t minor) { return {{"major", major}, {"minor", minor}}; }

}  // namespace vantor
