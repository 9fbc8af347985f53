// SPDX-License-Identifier: Apache-2.0
// The reads that the directory readers outside PeFile make on a loaded image: through the one
// positioned-read primitive, each read's count checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "pe/file_io.h"
#include "pe/pe_file.h"

namespace vantor {

// Where a data directory lies: the entry's RVA and size, and the RVA's file offset.
struct DirectoryLocation {
    uint32_t rva;
    uint32_t size;
    uint32_t fileOffset;
};

// The messages of a reader's opening tests: the image has fewer data directory entries than the
// index needs; the entry's RVA is 0; the directory passes the end of the file.
struct DirectoryMessages {
    const char* noEntry;
    const char* noTable;
    const char* passesEnd;
};

// Finds data directory entry `index` of a loaded image: fills `location` and returns nullptr, or
// returns the message of the first opening test that fails (`location` is filled from the entry
// whenever it exists).
inline const char* LocateDirectory(const PeFile& pe, uint32_t index, const DirectoryMessages& messages,
                                   DirectoryLocation& location) {
    location = {};
    if (index >= kNumberOfDirectoryEntries ||
        pe.WithOptionalHeader([](const auto& header) { return header.NumberOfRvaAndSizes; }) <= index)
        return messages.noEntry;
    const IMAGE_DATA_DIRECTORY entry = pe.WithOptionalHeader([&](const auto& header) { return header.DataDirectory[index]; });
    location = {entry.VirtualAddress, entry.Size, pe.RvaToFileOffset(entry.VirtualAddress)};
    if (location.rva == 0) return messages.noTable;
    // In subtraction form, so that no offset or size taken from the file can wrap the test.
    if (location.fileOffset > pe.fileSize || location.size > pe.fileSize - location.fileOffset)
        return messages.passesEnd;
    return nullptr;
}

// Reads count bytes at a file offset; false when the file ends before all of them, or the read
// fails.
inline bool ReadExactly(const PeFile& pe, uint32_t offset, void* buffer, uint32_t count) {
    return fileio::ReadAt(pe.fileHandle, offset, buffer, count) == static_cast<int32_t>(count);
}

// Reads the zero-terminated name at a file offset into a fixed-width field, as the import reader
// reads its names: a name cut short by the end of the file is kept, one that fills the field is
// cut to its width less one. False when the offset lies at or past the end of the file, or the
// read fails.
template <size_t Width>
bool ReadName(const PeFile& pe, uint32_t offset, char (&field)[Width]) {
    std::memset(field, 0, Width);
    if (offset >= pe.fileSize || fileio::ReadAt(pe.fileHandle, offset, field, Width) < 0) return false;
    field[Width - 1] = '\0';
    return true;
}

}  // namespace vantor
