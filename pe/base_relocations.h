// SPDX-License-Identifier: Apache-2.0
// The base relocation directory (data directory 5): the places the loader patches when it maps
// the image away from its preferred base, as blocks of 16-bit entries, one block per 4 KiB page.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "pe/directory_part.h"
#include "pe/pe_file.h"

namespace vantor {

// A block's header; SizeOfBlock counts the header and the entries after it.
struct IMAGE_BASE_RELOCATION {
    uint32_t VirtualAddress;
    uint32_t SizeOfBlock;
};
static_assert(sizeof(IMAGE_BASE_RELOCATION) == 8, "IMAGE_BASE_RELOCATION is 8 bytes");

// An entry holds its type in its top 4 bits and the offset into the block's page below them.
constexpr uint32_t kRelocationTypes = 16;

struct BaseRelocations : DirectoryPart {
    // The blocks walked before the end of the directory or the block that stopped the walk.
    uint32_t blockCount = 0;
    uint32_t entryCount = 0;
    std::array<uint32_t, kRelocationTypes> entriesByType = {};  // indexed by type
    uint32_t pageCount = 0;  // distinct 4 KiB pages that the blocks' VirtualAddress fields fall in
};

// Walks the blocks from the directory's start to its end, as the loader applies them: a block
// whose SizeOfBlock is below its 8-byte header or odd, or that runs past the directory's end
// (a header cut short by it included), stops the walk with the error set (kMalformed), as does
// one that passes the end of the file (kOutsideFile); the counts then describe the blocks before
// it. The directory is read through a file window, and the counts take constant memory, so the
// walk is linear in the directory's size and needs no cap. False, with the error set, when the
// image has no relocation directory or the directory starts outside the file; true otherwise,
// the error then set when the walk stopped early.
bool ReadBaseRelocations(const PeFile& pe, BaseRelocations& relocations);

}  // namespace vantor
