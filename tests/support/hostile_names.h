// SPDX-License-Identifier: Apache-2.0
// Strings with control bytes, as a crafted image carries them in its names, and how a report
// must print each: the tests of every kind of string from the file go through the same table.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

struct HostileName {
    std::string description;
    std::string raw;      // the bytes in the file
    std::string printed;  // what the report shows, before its field pads it
};

// The strings for a field that keeps at most `width` characters: a forged report line, terminal
// escape sequences, tab and DEL, the edges of the escaped range, bytes that stay as they are, and
// a name cut at the width whose last kept byte is a line break, so that it grows past the width
// once escaped. `dot` says whether the string may hold a dot (a forwarder's parts cannot).
inline std::vector<HostileName> HostileNames(size_t width, bool dot = true) {
    std::vector<HostileName> names = {
        {"a line break forging a report line", "G\n[DLL Name: Z", "G\\x0a[DLL Name: Z"},
        {"escape sequences that clear and colour the screen", "\x1b[2J\x1b[31mRed", "\\x1b[2J\\x1b[31mRed"},
        {"tab and DEL", "Tab\tDel\x7f", "Tab\\x09Del\\x7f"},
        {"0x01 and 0x1F are escaped, space is not", "\x01Low\x1fHigh Space", "\\x01Low\\x1fHigh Space"},
        {"UTF-8, backslash and 0x80 and above stay", "Caf\xc3\xa9\\x41\x80\xff", "Caf\xc3\xa9\\x41\x80\xff"},
        {"an ordinary name stays unchanged", "GetProcAddress", "GetProcAddress"},
        {"cut at the width, then grown by escaping", std::string(width - 1, 'A') + "\nXYZ",
         std::string(width - 1, 'A') + "\\x0a"},
    };
    if (dot) names.push_back({"a carriage return before a dot", "evil\r.dll", "evil\\x0d.dll"});
    return names;
}

}  // namespace testing_support
