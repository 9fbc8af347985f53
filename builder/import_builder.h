// SPDX-License-Identifier: Apache-2.0
// Lays out an import directory in an image made with ImageBuilder: the import descriptors, then
// for each DLL its import lookup table and import address table (4- or 8-byte thunks by the
// image's kind, each closed by a zero thunk), the hint/name entries and the DLL names. Each of the
// two stretches (descriptors, the rest) must map to contiguous file bytes, as inside one section.
// Tests change single fields afterwards with ImageBuilder::Place*, at the RVAs the layout reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/image_builder.h"

namespace vantor::builder {

// One imported function: by name with its hint, or (with an empty name) by ordinal.
struct Import {
    std::string name;
    uint16_t hint = 0;
    uint16_t ordinal = 0;
};

Import ByName(const std::string& name, uint16_t hint);
Import ByOrdinal(uint16_t ordinal);

struct DllImports {
    std::string name;
    std::vector<Import> functions;
    // False: OriginalFirstThunk is 0 and the functions are only in the import address table,
    // as older linkers write them.
    bool lookupTable = true;
};

struct ImportDirectoryOptions {
    // Where the tables, hint/name entries and names go; 0 puts them right after the descriptors.
    uint32_t dataRva = 0;
    bool zeroDescriptor = true;    // close the descriptor list with an all-zero descriptor
    bool setDataDirectory = true;  // point data directory entry 1 at the descriptors
};

struct ImportDirectoryLayout {
    struct Dll {
        uint32_t descriptorRva;
        uint32_t nameRva;
        uint32_t lookupTableRva;  // 0 without a lookup table
        uint32_t addressTableRva;
    };
    uint32_t descriptorsRva;
    uint32_t descriptorsSize;  // every descriptor written, the zero one included
    uint32_t thunkSize;        // 4 in a PE32 image, 8 in a PE32+ image
    uint32_t dataEndRva;       // the first RVA after the tables, hint/name entries and names
    std::vector<Dll> dlls;
};

ImportDirectoryLayout PlaceImportDirectory(ImageBuilder& image, uint32_t descriptorsRva,
                                           const std::vector<DllImports>& dlls,
                                           const ImportDirectoryOptions& options = {});

}  // namespace vantor::builder
