// SPDX-License-Identifier: Apache-2.0
// The records of the import reader: one per imported function, one per imported DLL.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor {

struct ImportedFunction {
    char name[144];    // empty for an import by ordinal
    uint32_t ordinal;  // import by ordinal: the thunk's low 16 bits
    uint32_t hint;     // import by name: the Hint of its hint/name entry
};

struct ImportedDll {
    std::vector<ImportedFunction> functions;  // in the order of the thunks read
    char name[128];
};

}  // namespace vantor
