// SPDX-License-Identifier: Apache-2.0
#include "builder/import_builder.h"

#include "builder/stretch.h"

namespace vantor::builder {

namespace {

// Five 4-byte fields, as the descriptor loop below writes them.
constexpr uint32_t kDescriptorSize = sizeof(IMAGE_IMPORT_DESCRIPTOR);


}  // namespace

Import ByName(const std::string& name, uint16_t hint) { return {name, hint, 0}; }

Import ByOrdinal(uint16_t ordinal) { return {"", 0, ordinal}; }

ImportDirectoryLayout PlaceImportDirectory(ImageBuilder& image, uint32_t descriptorsRva,
                                           const std::vector<DllImports>& dlls, const ImportDirectoryOptions& options) {
    const bool pe32Plus = image.kind == ImageBuilder::Kind::Pe32Plus;
    ImportDirectoryLayout layout;
    layout.descriptorsRva = descriptorsRva;
    // Counts the closing zero descriptor when one is requested: two DLLs with zeroDescriptor give
    // 3 × 20 = 60 bytes.
    layout.descriptorsSize = static_cast<uint32_t>(dlls.size() + (options.zeroDescriptor ? 1 : 0)) * kDescriptorSize;
    layout.thunkSize = pe32Plus ? 8 : 4;
    const uint64_t ordinalFlag = pe32Plus ? kOrdinalFlag64 : kOrdinalFlag32;

    Stretch data(options.dataRva != 0 ? options.dataRva : descriptorsRva + layout.descriptorsSize);
    // First the tables, whose size is known in advance, so that the thunks can name the RVAs of
    // the hint/name entries that follow them.
    uint32_t tablesSize = 0;
    for (const DllImports& dll : dlls) {
        const uint32_t tableSize = static_cast<uint32_t>(dll.functions.size() + 1) * layout.thunkSize;
        tablesSize += (dll.lookupTable ? 2 : 1) * tableSize;
    }
    // Every table is laid out before the first hint/name entry, so entry RVAs are known in
    // advance. PE32, one DLL, two functions, with lookup table: 2 × 3 × 4 = 24 bytes, so the first
    // entry starts 24 bytes into the data.
    uint32_t nextEntryRva = data.NextRva() + tablesSize;
    std::vector<std::vector<uint32_t>> entryRvas(dlls.size());
    for (size_t i = 0; i < dlls.size(); ++i) {
        for (const Import& function : dlls[i].functions) {
            entryRvas[i].push_back(nextEntryRva);
            // Ordinal imports still get a slot so that index k matches functions[k], but they do
            // not advance the RVA, since they have no entry.
            if (!function.name.empty()) nextEntryRva += HintNameEntrySize(function.name);
        }
    }

    for (size_t i = 0; i < dlls.size(); ++i) {
        ImportDirectoryLayout::Dll placed = {};
        placed.descriptorRva = descriptorsRva + static_cast<uint32_t>(i) * kDescriptorSize;
        // The lookup table and the address table hold the same thunks, as on disk before binding.
        const auto appendTable = [&] {
            const uint32_t tableRva = data.NextRva();
            for (size_t k = 0; k < dlls[i].functions.size(); ++k) {
                const Import& function = dlls[i].functions[k];
                // Ordinal imports set the kind's ordinal flag above the ordinal; named imports
                // hold their precomputed entry RVA.
                data.Append(function.name.empty() ? ordinalFlag | function.ordinal : entryRvas[i][k], layout.thunkSize);
            }
            data.Append(0, layout.thunkSize);
            return tableRva;
        };
        // The lookup table comes before the address table, in the same order tablesSize counted
        // them.
        if (dlls[i].lookupTable) placed.lookupTableRva = appendTable();
        placed.addressTableRva = appendTable();
        layout.dlls.push_back(placed);
    }
    for (const DllImports& dll : dlls) {
        for (const Import& function : dll.functions) {
            if (function.name.empty()) continue;
            // Must append in exactly the order and sizes precomputed above, or the thunks point at
            // the wrong entries.
            data.AppendHintNameEntry(function.hint, function.name);
        }
    }
    for (size_t i = 0; i < dlls.size(); ++i) {
        layout.dlls[i].nameRva = data.NextRva();
        data.AppendString(dlls[i].name);
    }
    layout.dataEndRva = data.NextRva();

    Stretch descriptors(descriptorsRva);
    for (const ImportDirectoryLayout::Dll& dll : layout.dlls) {
        // Descriptor fields in order: lookup table, time stamp, forwarder chain, name, address
        // table. The lookup table field stays 0 when lookupTable is false.
        for (uint32_t field : {dll.lookupTableRva, 0u, 0u, dll.nameRva, dll.addressTableRva})
            descriptors.Append(field, 4);
    }
    if (options.zeroDescriptor) descriptors.AppendZeros(kDescriptorSize);
    descriptors.PlaceIn(image);
    data.PlaceIn(image);
    if (options.setDataDirectory)
        image.SetDataDirectory(kImportDirectoryEntry, descriptorsRva, layout.descriptorsSize);
    return layout;
}

}  // namespace vantor::builder
