// SPDX-License-Identifier: Apache-2.0
// The bound import reader (data directory entry 11): one BoundImport per descriptor, with its
// forwarder references.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/file_reads.h"

namespace vantor {

// A DLL the image was bound against, or a DLL that one of its exports forwards to.
struct BoundModule {
    uint32_t timeDateStamp;
    const char* error;  // why the name could not be read; nullptr when it was
    ErrorCode errorCode;
    char name[128];
};

struct BoundImport {
    BoundModule module;
    std::vector<BoundModule> forwarders;  // the forwarder references, in order
    // Why `forwarders` holds fewer than NumberOfModuleForwarderRefs; nullptr when it holds all.
    const char* cut;
};

struct BoundImportDirectory {
    DirectoryLocation location;
    std::vector<BoundImport> imports;  // in descriptor order
    const char* cut;    // why `imports` ends before the descriptors do; nullptr when it does not
    const char* error;  // why the directory could not be read, when LoadBoundImports returns false
    ErrorCode errorCode;
};

// Reads the bound import directory of a loaded image. False, with `error` set, when the image has
// none or it passes the end of the file.
bool LoadBoundImports(const PeFile& pe, BoundImportDirectory& directory);

}  // namespace vantor
