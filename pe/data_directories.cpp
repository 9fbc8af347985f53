// SPDX-License-Identifier: Apache-2.0
#include "pe/data_directories.h"

#include <optional>

namespace vantor {

namespace {

// Index 7 under its older name, which python3-pefile keeps; newer headers call it ARCHITECTURE.
constexpr const char* kDirectoryNames[kNumberOfDirectoryEntries] = {
    "EXPORT",    "IMPORT", "RESOURCE",    "EXCEPTION",    "SECURITY", "BASERELOC",    "DEBUG",          "COPYRIGHT",
    "GLOBALPTR", "TLS",    "LOAD_CONFIG", "BOUND_IMPORT", "IAT",      "DELAY_IMPORT", "COM_DESCRIPTOR", "RESERVED",
};

}  // namespace

// The bound keeps the lookup in range: an index of 16 or more gives nullptr.
const char* DataDirectoryName(uint32_t index) {
    return index < kNumberOfDirectoryEntries ? kDirectoryNames[index] : nullptr;
}

// Only entries with both fields zero are skipped, so one with an address but size 0 is still
// listed; SECURITY keeps its address as the offset, every other address goes through the section
// table, and inFile is judged on that result.
std::vector<DataDirectoryEntry> ListDataDirectories(const PeFile& pe) {
    std::vector<DataDirectoryEntry> entries;
    for (uint32_t index = 0; index < kNumberOfDirectoryEntries; ++index) {
        const std::optional<IMAGE_DATA_DIRECTORY> directory = pe.GetDataDirectory(index);
        if (!directory || (directory->VirtualAddress == 0 && directory->Size == 0)) continue;
        const uint32_t fileOffset = index == kSecurityDirectoryEntry ? directory->VirtualAddress
                                                                      : pe.RvaToFileOffset(directory->VirtualAddress);
        entries.push_back({index, kDirectoryNames[index], directory->VirtualAddress, directory->Size, fileOffset,
                           pe.FileHolds(fileOffset, directory->Size)});
    }
    return entries;
}

}  // namespace vantor
