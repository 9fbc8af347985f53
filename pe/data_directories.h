// SPDX-License-Identifier: Apache-2.0
// The data directories an image declares: a reader built on a loaded PeFile, apart from its class.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_file.h"

namespace vantor {

struct DataDirectoryEntry {
    uint32_t index;       // kExportDirectoryEntry, kImportDirectoryEntry, ... (0 to 15)
    const char* name;     // the published name without its IMAGE_DIRECTORY_ENTRY_ prefix: "IMPORT"
    uint32_t rva;         // VirtualAddress; for SECURITY a file offset, as the format defines it
    uint32_t size;
    uint32_t fileOffset;  // rva translated through the section table (SECURITY: rva itself)
    bool inFile;          // the size bytes at fileOffset lie inside the file
};

// The published name of data directory `index` without its prefix ("EXPORT", ..., "RESERVED" for
// 15); nullptr past the header's 16 entries.
const char* DataDirectoryName(uint32_t index);

// Every entry that GetDataDirectory calls present and that is not all zeros (an entry of zeros is
// how an image says it has no such directory), in index order: at most the header's 16.
std::vector<DataDirectoryEntry> ListDataDirectories(const PeFile& pe);

}  // namespace vantor
