// SPDX-License-Identifier: Apache-2.0
// The Rich header: the record of the tools that built an image, which Microsoft's linker writes
// between the DOS stub and the PE header, masked with a key that is also its checksum.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_file.h"

namespace vantor {

struct RichEntry {
    uint16_t productId;
    uint16_t build;
    uint32_t count;  // objects built by that tool
};

struct RichHeader {
    std::string error;  // why there is no Rich header to read; the fields below are then unset
    ErrorCode errorCode = ErrorCode::kMalformed;
    uint32_t fileOffset = 0;  // of the "DanS" marker
    uint32_t key = 0;         // the mask, stored after "Rich"
    uint32_t computedChecksum = 0;  // the key as recomputed from the DOS header and the entries
    std::vector<RichEntry> entries;
    std::string clearBytes;  // the unmasked bytes from "DanS" up to "Rich", which the hash covers
};

// The header lies after the DOS stub, in front of the PE header; only the file's first 4096
// bytes are searched: a linker puts it at offset 128, and 4096 bytes hold about 500 entries, far
// more tools than one link uses. A header beyond them is reported as not found there.
constexpr uint32_t kRichSearchSize = 4096;

// Finds the first dword-aligned "Rich" from offset 128 up to the PE header, the key after it, and
// the "DanS" marker masked with that key before it, followed by three masked zero dwords.
bool ReadRichHeader(const PeFile& pe, RichHeader& rich);

}  // namespace vantor
