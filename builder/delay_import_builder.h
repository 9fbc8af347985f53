// SPDX-License-Identifier: Apache-2.0
// Lays out a delay-load import directory and a bound import directory in an image made with
// ImageBuilder. The delay-load layout: the descriptors (closed by an all-zero one), then the
// hint/name entries, and per DLL its name, module handle slot, import name table, import address
// table, bound and unload tables (thunks of the image's width, each table closed by a zero thunk).
// Both stretches must map to contiguous file bytes. Tests change single fields afterwards with
// ImageBuilder::Place*, at the RVAs the layout reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "builder/import_builder.h"

namespace vantor::builder {

struct DelayImportOptions {
    // True: Attributes 1 and RVAs (the form of today's linkers). False: Attributes 0 and every
    // address, the name table's thunks by name included, a virtual address (ImageBase + RVA).
    bool rvaBased = true;
    bool setDataDirectory = true;  // point data directory entry 13 at the descriptors
};

struct DelayImportLayout {
    struct Dll {
        uint32_t descriptorRva;
        uint32_t nameRva;
        uint32_t moduleHandleRva;
        uint32_t addressTableRva;
        uint32_t nameTableRva;
        uint32_t boundTableRva;
        uint32_t unloadTableRva;
    };
    uint32_t descriptorsRva;
    uint32_t descriptorsSize;  // every descriptor written, the zero one included
    uint32_t dataEndRva;
    std::vector<Dll> dlls;
};

// The DLLs' lookupTable flags are not used: a delay-load descriptor always has its name table.
DelayImportLayout PlaceDelayImportDirectory(ImageBuilder& image, uint32_t descriptorsRva,
                                            const std::vector<DllImports>& dlls, const DelayImportOptions& options = {});

struct BoundModuleEntry {
    std::string name;
    uint32_t timeDateStamp;
};

struct BoundImportEntry {
    BoundModuleEntry module;
    std::vector<BoundModuleEntry> forwarders;
};

// The bound import directory at a file offset among the headers (its RVA): the descriptors, each
// followed by its forwarder references, an all-zero descriptor, then the names. Points data
// directory entry 11 at it; returns its size.
uint32_t PlaceBoundImportDirectory(ImageBuilder& image, uint32_t offset, const std::vector<BoundImportEntry>& imports);

}  // namespace vantor::builder
