// SPDX-License-Identifier: Apache-2.0
// The records of the import reader: one per imported function, one per imported DLL.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor {

// The limits of the import readers (the import directory and the delay-load imports).
constexpr uint32_t kMaximumFunctionsPerTable = 65536;
// Descriptors may share one table, so the per-table limit alone bounds nothing: a file of 1 MiB
// holds some 50,000 descriptors that each list the same 65,536 functions again. Four full tables
// in all is far more than any image imports (a large program imports a few thousand functions),
// and keeps the list under 40 MiB and a run to seconds.
constexpr uint32_t kMaximumImportedFunctions = 4 * kMaximumFunctionsPerTable;
// Programs import from tens of DLLs, a few hundred at most; a descriptor costs 20 bytes of the file
// but a 152-byte record, so the list of DLLs is bounded too (at some 10 MiB) rather than by the
// file's length alone.
constexpr uint32_t kMaximumImportedDlls = 65536;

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
