// SPDX-License-Identifier: Apache-2.0
#include "pe/import_hash.h"

#include <algorithm>
#include <cstring>

namespace vantor {

namespace {

constexpr char kNothingToHash[] = "No imported function to hash";
constexpr char kNameMayBeCut[] = "An imported name fills its record and may be cut";
// What pefile puts in place of a DLL name it takes for corrupt.
constexpr char kInvalidDllName[] = "*invalid*";
// pefile gives up on a table whose first 1,002 names it takes for corrupt, and on the directory
// after six DLLs that give it no function.
constexpr uint32_t kLeadingInvalidNames = 1002;
constexpr uint32_t kDllsWithoutFunctions = 6;

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// pefile's test of a DLL name: the characters of a DOS file name, and path separators.
bool IsValidDllName(const char* name) {
    for (const char* at = name; *at != '\0'; ++at) {
        if (!IsLetterOrDigit(*at) && std::strchr("!#$%&'()-@^_`{}~+,.;=[]\\/", *at) == nullptr) return false;
    }
    return true;
}

// pefile's test of an imported function's name: the characters of a decorated C++ name.
bool IsValidFunctionName(const char* name) {
    for (const char* at = name; *at != '\0'; ++at) {
        if (!IsLetterOrDigit(*at) && std::strchr("._?@$()<>", *at) == nullptr) return false;
    }
    return true;
}

// The names pefile keeps are ASCII, which its lower() case-folds alike; so does this.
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

// Whether the table starts with kLeadingInvalidNames names that pefile takes for corrupt.
bool StartsWithInvalidNames(const std::vector<ImportedFunction>& functions) {
    if (functions.size() < kLeadingInvalidNames) return false;
    for (uint32_t index = 0; index < kLeadingInvalidNames; ++index) {
        const char* name = functions[index].name;
        if (name[0] == '\0' || IsValidFunctionName(name)) return false;
    }
    return true;
}

}  // namespace

const char* ImportHashText(const std::vector<ImportedDll>& dlls, const std::function<void(const std::string&)>& append,
                           ErrorCode& code) {
    code = ErrorCode::kLimit;
    bool first = true;
    uint32_t dllsWithoutFunctions = 0;
    for (const ImportedDll& dll : dlls) {
        if (dllsWithoutFunctions == kDllsWithoutFunctions) break;
        // A name that breaks pefile's rule in its first characters breaks it whatever follows.
        const bool validDllName = IsValidDllName(dll.name);
        if (validDllName && MayBeCut(dll.name)) return kNameMayBeCut;
        const std::string lowerName = validDllName ? Lowercase(dll.name) : kInvalidDllName;
        const std::string dllPart = DllPart(lowerName);
        bool anyFunction = false;
        if (!StartsWithInvalidNames(dll.functions)) {
            for (const ImportedFunction& function : dll.functions) {
                // An entry whose name is empty reads as ordinal 0 too.
                if (function.name[0] == '\0' && function.ordinal == 0) continue;
                if (function.name[0] != '\0' && !IsValidFunctionName(function.name)) continue;
                if (MayBeCut(function.name)) return kNameMayBeCut;
                const std::string functionPart = function.name[0] != '\0'
                                                     ? Lowercase(function.name)
                                                     : Lowercase(OrdinalFunctionName(lowerName, function.ordinal).c_str());
                append((first ? "" : ",") + dllPart + '.' + functionPart);
                first = false;
                anyFunction = true;
            }
        }
        if (!anyFunction) ++dllsWithoutFunctions;
    }
    code = ErrorCode::kAbsent;
    return first ? kNothingToHash : nullptr;
}

}  // namespace vantor
