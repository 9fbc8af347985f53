// SPDX-License-Identifier: Apache-2.0
// The record of one exported function, as the export reader builds it.
#pragma once

#include <cstdint>

namespace vantor {

struct ExportedFunction {
    char name[144];                   // empty when no name pointer table entry names it
    char forwardedFunctionName[144];  // for a forwarder, the function part of its string
    char forwardedDllName[128];       // for a forwarder, the DLL part of its string
    uint32_t rva;                     // the export address table entry
    uint32_t fileOffset;              // rva translated through the section table
    uint32_t ordinal;                 // Base + index in the export address table (wraps)
};

}  // namespace vantor
