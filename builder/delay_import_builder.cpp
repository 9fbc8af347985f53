// SPDX-License-Identifier: Apache-2.0
#include "builder/delay_import_builder.h"

#include "builder/stretch.h"

namespace vantor::builder {

// All the data is laid out right after the descriptors in one Stretch. The descriptors are written
// afterwards in a second Stretch, from the RVAs recorded on the way.
DelayImportLayout PlaceDelayImportDirectory(ImageBuilder& image, uint32_t descriptorsRva,
                                            const std::vector<DllImports>& dlls, const DelayImportOptions& options) {
    const bool pe32Plus = image.kind == ImageBuilder::Kind::Pe32Plus;
    const uint32_t thunkSize = pe32Plus ? 8 : 4;
    // With PE32+ each thunk is 8 bytes and an ordinal thunk sets the 64-bit flag; otherwise each
    // thunk is 4 bytes and uses the 32-bit flag.
    const uint64_t ordinalFlag = pe32Plus ? kOrdinalFlag64 : kOrdinalFlag32;
    uint64_t imageBase = 0;
    // ImageBase is read through the header editor and is used only when options.rvaBased is false.
    image.EditOptionalHeader([&](const auto& header) { imageBase = header.ImageBase; });
    // An address as the descriptor's form holds it; 0 stays 0.
    const auto address = [&](uint32_t rva) { return options.rvaBased || rva == 0 ? rva : imageBase + rva; };

    DelayImportLayout layout;
    layout.descriptorsRva = descriptorsRva;
    // The DLLs' descriptors and the closing zero one. For example, 2 DLLs take 3 descriptors of 32
    // bytes, which is 96 bytes.
    layout.descriptorsSize = static_cast<uint32_t>(dlls.size() + 1) * sizeof(IMAGE_DELAYLOAD_DESCRIPTOR);

    // The hint/name entries first, so that the name tables after them can point at them.
    Stretch data(descriptorsRva + layout.descriptorsSize);
    // Holds where each function's hint/name entry starts. An import by ordinal appends nothing, so
    // its recorded RVA is never read: its name-table thunk holds the ordinal instead.
    std::vector<std::vector<uint32_t>> entryRvas(dlls.size());
    for (size_t i = 0; i < dlls.size(); ++i) {
        for (const Import& function : dlls[i].functions) {
            entryRvas[i].push_back(data.NextRva());
            if (!function.name.empty()) data.AppendHintNameEntry(function.hint, function.name);
        }
    }
    for (size_t i = 0; i < dlls.size(); ++i) {
        DelayImportLayout::Dll placed = {};
        placed.descriptorRva = descriptorsRva + static_cast<uint32_t>(i * sizeof(IMAGE_DELAYLOAD_DESCRIPTOR));
        placed.nameRva = data.NextRva();
        data.AppendString(dlls[i].name);
        // Adds one zero when the name ends at an odd RVA, so the module handle slot starts at an
        // even one. For example, a name ending at 0x3005 puts the slot at 0x3006.
        data.AppendZeros(data.NextRva() % 2);
        placed.moduleHandleRva = data.NextRva();
        data.AppendZeros(thunkSize);
        // Writes one thunk per function plus a closing zero thunk, and returns where the table
        // starts. Only the name table (names true) refers to the functions.
        const auto appendTable = [&](bool names) {
            const uint32_t tableRva = data.NextRva();
            for (size_t k = 0; k < dlls[i].functions.size(); ++k) {
                const Import& function = dlls[i].functions[k];
                // The address table's entries point into the loader's stubs; any non-zero value serves.
                const uint64_t thunk = !names ? address(0x1000)
                                       : function.name.empty() ? ordinalFlag | function.ordinal
                                                               : address(entryRvas[i][k]);
                data.Append(thunk, thunkSize);
            }
            data.Append(0, thunkSize);
            return tableRva;
        };
        // The tables follow each other in this order (name, address, bound, unload), and the
        // layout reports each table's own RVA.
        placed.nameTableRva = appendTable(true);
        placed.addressTableRva = appendTable(false);
        placed.boundTableRva = appendTable(false);
        placed.unloadTableRva = appendTable(false);
        layout.dlls.push_back(placed);
    }
    layout.dataEndRva = data.NextRva();

    Stretch descriptors(descriptorsRva);
    for (const DelayImportLayout::Dll& dll : layout.dlls) {
        // Each descriptor is Attributes, six addresses and the time stamp, 4 bytes each: 32 bytes.
        descriptors.Append(options.rvaBased ? kDelayAttributeRvaBased : 0, 4);
        for (uint32_t rva : {dll.nameRva, dll.moduleHandleRva, dll.addressTableRva, dll.nameTableRva, dll.boundTableRva,
                             dll.unloadTableRva})
            descriptors.Append(address(rva), 4);
        descriptors.Append(0, 4);  // TimeDateStamp: not bound
    }
    // This closing zero descriptor is the extra one counted in descriptorsSize.
    descriptors.AppendZeros(sizeof(IMAGE_DELAYLOAD_DESCRIPTOR));
    descriptors.PlaceIn(image);
    data.PlaceIn(image);
    // With setDataDirectory false, entry 13 keeps whatever it held.
    if (options.setDataDirectory)
        image.SetDataDirectory(kDelayImportDirectoryEntry, descriptorsRva, layout.descriptorsSize);
    return layout;
}

uint32_t PlaceBoundImportDirectory(ImageBuilder& image, uint32_t offset, const std::vector<BoundImportEntry>& imports) {
    // Counts every module and forwarder reference so the names can start after all descriptors.
    // For example, one import with 2 forwarders plus one with none gives 1 + 3 + 1 = 5 records, 40
    // bytes.
    uint32_t records = 1;  // the closing zero descriptor
    for (const BoundImportEntry& import : imports) records += 1 + static_cast<uint32_t>(import.forwarders.size());
    Stretch names(offset + records * sizeof(IMAGE_BOUND_IMPORT_DESCRIPTOR));
    Stretch directory(offset);
    const auto appendModule = [&](const BoundModuleEntry& module, uint16_t lastField) {
        directory.Append(module.timeDateStamp, 4);
        // OffsetModuleName is relative to the directory's start. It is taken before the name is
        // appended, so it is where that name begins.
        directory.Append(names.NextRva() - offset, 2);
        // For a module this is its forwarder count. For a forwarder reference this field is
        // written as 0.
        directory.Append(lastField, 2);
        names.AppendString(module.name);
    };
    for (const BoundImportEntry& import : imports) {
        appendModule(import.module, static_cast<uint16_t>(import.forwarders.size()));
        for (const BoundModuleEntry& forwarder : import.forwarders) appendModule(forwarder, 0);
    }
    directory.AppendZeros(sizeof(IMAGE_BOUND_IMPORT_DESCRIPTOR));
    directory.PlaceIn(image);
    names.PlaceIn(image);
    // The size covers the descriptors and the names after them.
    const uint32_t size = names.NextRva() - offset;
    image.SetDataDirectory(kBoundImportDirectoryEntry, offset, size);
    return size;
}

}  // namespace vantor::builder
