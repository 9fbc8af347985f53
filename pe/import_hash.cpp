// SPDX-License-Identifier: Apache-2.0
#include "pe/import_hash.h"

#include <algorithm>
#include <cstring>

namespace vantor {

namespace {

constexpr char kNothingToHash[] = "No imported function to hash";
constexpr char kNameMayBeCut[] = "An imported name fills its record and may be cut";

// pefile keeps only names made of ASCII letters, digits and a few signs, which its lower() case-folds
// alike; so does this.
std::string Lowercase(const char* text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The DLL's part of the text: the name without a final extension pefile drops.
std::string DllPart(const std::string& lowerName) {
    const size_t dot = lowerName.rfind('.');
    if (dot == std::string::npos) return lowerName;
    const std::string extension = lowerName.substr(dot + 1);
    if (extension == "dll" || extension == "ocx" || extension == "sys") return lowerName.substr(0, dot);
    return lowerName;
}

struct OrdinalTable {
    const char* dllName;  // the whole name, lower case, as pefile looks it up
    const OrdinalName* names;
    const size_t* count;
};

const OrdinalTable kOrdinalTables[] = {
    {"oleaut32.dll", kOleaut32Names, &kOleaut32NamesCount},
    {"ws2_32.dll", kWs2_32Names, &kWs2_32NamesCount},
    {"wsock32.dll", kWs2_32Names, &kWs2_32NamesCount},
};

std::string OrdinalFunctionName(const std::string& lowerDllName, uint16_t ordinal) {
    for (const OrdinalTable& table : kOrdinalTables) {
        if (lowerDllName != table.dllName) continue;
        const OrdinalName* end = table.names + *table.count;
        const OrdinalName* found = std::lower_bound(
            table.names, end, ordinal, [](const OrdinalName& entry, uint16_t value) { return entry.ordinal < value; });
        if (found != end && found->ordinal == ordinal) return found->name;
    }
    return "ord" + std::to_string(ordinal);
}

// A name as long as its record's width less one may have been cut by the reader.
template <size_t Width>
bool MayBeCut(const char (&name)[Width]) {
    return std::strlen(name) == Width - 1;
}

}  // namespace

const char* ImportHashText(const std::vector<ImportedDll>& dlls, std::string& text) {
    text.clear();
    bool first = true;
    for (const ImportedDll& dll : dlls) {
        if (MayBeCut(dll.name)) return kNameMayBeCut;
        const std::string lowerName = Lowercase(dll.name);
        const std::string dllPart = DllPart(lowerName);
        for (const ImportedFunction& function : dll.functions) {
            if (MayBeCut(function.name)) return kNameMayBeCut;
            // An entry whose name is empty reads as ordinal 0 too.
            if (function.name[0] == '\0' && function.ordinal == 0) continue;
            const std::string functionPart = function.name[0] != '\0'
                                                 ? Lowercase(function.name)
                                                 : Lowercase(OrdinalFunctionName(lowerName, function.ordinal).c_str());
            if (!first) text += ',';
            first = false;
            text += dllPart;
            text += '.';
            text += functionPart;
        }
    }
    return first ? kNothingToHash : nullptr;
}

}  // namespace vantor
