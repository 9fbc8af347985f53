// SPDX-License-Identifier: Apache-2.0
// What the import table readers outside PeFile share: finding their data directory, and reading
// names and short fields that the end of the file may cut, all through PeFile's one range check
// and one positioned read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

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
// returns the message of the first opening test that fails, with its code in `code` (`location`
// is filled from the entry whenever the image has it).
inline const char* LocateDirectory(const PeFile& pe, uint32_t index, const DirectoryMessages& messages,
                                   DirectoryLocation& location, ErrorCode& code) {
    location = {};
    code = ErrorCode::kAbsent;
    const std::optional<IMAGE_DATA_DIRECTORY> entry = pe.GetDataDirectory(index);
    if (!entry) return messages.noEntry;
    location = {entry->VirtualAddress, entry->Size, pe.RvaToFileOffset(entry->VirtualAddress)};
    if (location.rva == 0) return messages.noTable;
    code = ErrorCode::kOutsideFile;
    if (!pe.FileHolds(location.fileOffset, location.size)) return messages.passesEnd;
    return nullptr;
}

// Reads the part of the count bytes at a file offset that the file holds; the rest of the buffer
// stays as it was. False when the offset lies at or past the end of the file, or the read fails.
inline bool ReadWhatTheFileHolds(const PeFile& pe, uint32_t offset, void* buffer, uint32_t count) {
    if (offset >= pe.fileSize) return false;
    return pe.ReadAt(offset, buffer, std::min(count, pe.fileSize - offset));
}

// Reads the zero-terminated name at a file offset into a fixed-width field, as the import reader
// reads its names: a name cut short by the end of the file is kept, one that fills the field is
// cut to its width less one. False when the offset lies at or past the end of the file, or the
// read fails.
template <size_t Width>
bool ReadName(const PeFile& pe, uint32_t offset, char (&field)[Width]) {
    std::memset(field, 0, Width);
    if (!ReadWhatTheFileHolds(pe, offset, field, Width)) return false;
    field[Width - 1] = '\0';
    return true;
}

}  // namespace vantor
