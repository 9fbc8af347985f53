// SPDX-License-Identifier: Apache-2.0
// The import hash ("imphash") as python3-pefile's get_imphash() computes it, so that the value
// joins the ones that pefile, YARA and the large sample stores give: the MD5 digest of the text
// that ImportHashText builds from the import directory's records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pe/pe_file.h"

namespace vantor {

// pefile's ordinal-to-name tables (pe/import_hash_ordinals.cpp), in ascending ordinal order.
struct OrdinalName {
    uint16_t ordinal;
    const char* name;
};
extern const OrdinalName kOleaut32Names[];
extern const size_t kOleaut32NamesCount;
extern const OrdinalName kWs2_32Names[];
extern const size_t kWs2_32NamesCount;

// Gives the text that is hashed to `append`, piece by piece in order (it is as long as the imports
// are many: tens of MB for a crafted directory): "dll.function" per import, in import order,
// joined by commas, all in lower case, where "dll" is the DLL name without a final ".dll", ".ocx"
// or ".sys" and an import by ordinal is named from pefile's tables for oleaut32.dll, ws2_32.dll
// and wsock32.dll, or else "ord" and the ordinal's decimal number. pefile's rules for the names
// apply:
// - a DLL name that holds a byte other than letters, digits and !#$%&'()-@^_`{}~+,.;=[]\/ is
//   "*invalid*" (pefile's test of a file name);
// - a function whose name holds a byte other than letters, digits and ._?@$()<> is left out, and
//   so is an import by ordinal 0 (pefile keeps neither);
// - a DLL whose table starts with 1,002 such names is left out whole (pefile gives up on it);
// - once six DLLs have had no function taking part, every later DLL is left out (pefile stops
//   reading the directory there).
// Returns nullptr, or why no hash can be given, with its code: no import takes part (kAbsent), or
// a name fills its record and so may have been cut (kLimit); `append` may have had pieces before.
const char* ImportHashText(const std::vector<ImportedDll>& dlls, const std::function<void(const std::string&)>& append,
                           ErrorCode& code);

}  // namespace vantor
