// SPDX-License-Identifier: Apache-2.0
// What the readers of one data directory (TLS, load configuration, base relocations, exceptions)
// share: where the directory lies, and why it cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pe/error_code.h"
#include "pe/pe_file.h"

namespace vantor {

struct DirectoryPart {
    // Why the directory cannot be read (its other fields are then unset), or, for a walk that
    // stops early, why it stopped.
    std::string error;
    ErrorCode errorCode = ErrorCode::kAbsent;
    uint32_t rva = 0;  // the data directory entry
    uint32_t size = 0;
    uint32_t fileOffset = 0;  // rva translated through the section table

    // Sets the error; returns false, so that a failing step can end with `return part.Fail(...)`.
    bool Fail(ErrorCode code, std::string text) {
        error = std::move(text);
        errorCode = code;
        return false;
    }
};

// Fills the part's location from data directory `index`. False, with absentText and kAbsent, when
// the image has no such entry or its RVA is 0, which is how an image says it has no such directory.
inline bool LocateDirectoryPart(const PeFile& pe, uint32_t index, const char* absentText, DirectoryPart& part) {
    const IMAGE_DATA_DIRECTORY directory = pe.GetDataDirectory(index).value_or(IMAGE_DATA_DIRECTORY{});
    if (directory.VirtualAddress == 0) return part.Fail(ErrorCode::kAbsent, absentText);
    part.rva = directory.VirtualAddress;
    part.size = directory.Size;
    part.fileOffset = pe.RvaToFileOffset(directory.VirtualAddress);
    return true;
}

}  // namespace vantor
