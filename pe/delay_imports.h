// SPDX-License-Identifier: Apache-2.0
// The delay-load import reader (data directory entry 13): one DelayImportedDll per descriptor,
// with the functions of its import name table.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/file_reads.h"

#include "pe/pe_file.h"

namespace vantor {

struct DelayImportedDll {
    // The descriptor's fields. The address fields are RVAs whichever form the descriptor has: in
    // the old form (Attributes bit 0 clear) the image base is subtracted from each one at or above
    // it; one below it is an RVA already. 0 stands for a table the descriptor does not have.
    uint32_t attributes;
    uint32_t nameRva;
    uint32_t moduleHandleRva;
    uint32_t addressTableRva;
    uint32_t nameTableRva;
    uint32_t boundTableRva;
    uint32_t unloadTableRva;
    uint32_t timeDateStamp;
    // Why the DLL's name or its functions could not be read; nullptr when they were. With an
    // error, `name` and `functions` are empty and the address fields are as read.
    const char* error;
    ErrorCode errorCode;
    char name[128];
    std::vector<ImportedFunction> functions;  // in the order of the import name table
    // Why `functions` ends before the table does; nullptr when the table was read to its end.
    const char* cut;
};

struct DelayImportDirectory {
    DirectoryLocation location;
    std::vector<DelayImportedDll> dlls;  // in descriptor order
    // Why `dlls` ends before the descriptors do; nullptr when the walk reached their end.
    const char* cut;
    // Why the directory could not be read, when LoadDelayImports returns false.
    const char* error;
    ErrorCode errorCode;
};

// Reads the delay-load import directory of a loaded image. False, with `error` set, when the image
// has none or it passes the end of the file; trouble inside a descriptor is that DLL's own `error`.
bool LoadDelayImports(const PeFile& pe, DelayImportDirectory& directory);

}  // namespace vantor
