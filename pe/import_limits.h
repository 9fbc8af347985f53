// SPDX-License-Identifier: Apache-2.0
// The limits of the import readers: LoadImports, the delay-load imports and the bound imports
// share them, so that every import table of an image is cut at the same counts.
#pragma once

#include <cstdint>

namespace vantor {

// No table of a real image comes near 65,536 functions (an ordinal is 16 bits).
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

}  // namespace vantor
