// SPDX-License-Identifier: Apache-2.0
#include "pe/overlay.h"

#include <algorithm>
#include <optional>

namespace vantor {

Overlay FindOverlay(const PeFile& pe) {
    const uint64_t fileSize = pe.fileSize;
    uint64_t describedEnd = 0;
    // Widened: an offset and a size taken from the file may sum past 2^32.
    const auto extendTo = [&](uint64_t offset, uint64_t size) {
        if (offset + size <= fileSize) describedEnd = std::max(describedEnd, offset + size);
    };
    const uint32_t optionalHeaderOffset = static_cast<uint32_t>(pe.peHeaderOffset) + 4 + sizeof(IMAGE_FILE_HEADER);
    extendTo(optionalHeaderOffset, pe.fileHeader.SizeOfOptionalHeader);
    for (const IMAGE_SECTION_HEADER& section : pe.sectionHeaders) {
        extendTo(section.PointerToRawData, section.SizeOfRawData);
    }
    for (uint32_t index = 0; index < kNumberOfDirectoryEntries; ++index) {
        const std::optional<IMAGE_DATA_DIRECTORY> directory = pe.GetDataDirectory(index);
        if (!directory || index == kSecurityDirectoryEntry) continue;
        extendTo(pe.RvaToFileOffset(directory->VirtualAddress), directory->Size);
    }
    const auto end = static_cast<uint32_t>(describedEnd);
    return {end, pe.fileSize - end};
}

}  // namespace vantor
