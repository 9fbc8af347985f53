// SPDX-License-Identifier: Apache-2.0
// The import hash ("imphash") as python3-pefile's get_imphash() computes it, so that the value
// joins the ones that pefile, YARA and the large sample stores give: the MD5 digest of the text
// that ImportHashText builds from the import directory's records.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Builds the text that is hashed: "dll.function" per import, in import order, joined by commas,
// all in lower case, where "dll" is the DLL name without a final ".dll", ".ocx" or ".sys" and an
// import by ordinal is named from pefile's tables for oleaut32.dll, ws2_32.dll and wsock32.dll, or
// else "ord" and the ordinal's decimal number. An import by ordinal 0 has no part in it, as pefile
// keeps none. Returns nullptr, or why no hash can be given: no import takes part, or a name
// fills its record and so may have been cut.
const char* ImportHashText(const std::vector<ImportedDll>& dlls, std::string& text);

}  // namespace vantor
