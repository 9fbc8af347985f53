// SPDX-License-Identifier: Apache-2.0
// Writes the most demanding images of a given file size that we know how to craft, for measuring
// the memory and time each command takes on hostile input:
//   make_hostile_image MODE SIZE FILE
// SIZE is in MiB, or in KiB with a k after it (e.g. 64k). MODE:
//   shared-table    every descriptor after one table of 65,536 thunks by ordinal lists that table
//                   (in a file under 1 MiB the table takes a sixteenth of it)
//   shared-names    the same with thunks by name, all naming one hint/name entry (the most reads
//                   per record)
//   empty-dlls      as many descriptors as fit, each a DLL without functions
//   exports         an export address table of nonzero entries that fills the file
//   exports-limit   the same table with only its first 262,144 entries nonzero, as many records
//                   as the reader takes
// The image is a PE32 file of exactly SIZE whose one section holds everything after the headers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/image_builder.h"

namespace {

using namespace vantor;

using vantor::builder::ImageBuilder;

constexpr uint32_t kSectionRva = 0x1000;
constexpr uint32_t kSectionOffset = 0x400;
constexpr uint32_t kThunks = 65536;
constexpr uint32_t kDescriptorSize = 20;
constexpr uint32_t kExportLimit = 262144;

void PutU32(std::vector<uint8_t>& bytes, uint32_t pos, uint32_t value) {
    std::memcpy(bytes.data() + pos, &value, sizeof value);
}

// The section's bytes: a DLL name and a hint/name entry, then one table of thunks (unless
// `thunks` is 0), then descriptors up to the end, each naming that DLL and that table.
std::vector<uint8_t> SharedTableSection(uint32_t size, uint32_t thunks, bool byName, uint32_t& descriptorsRva) {
    std::vector<uint8_t> bytes(size);
    const uint32_t dllName = 0;
    std::memcpy(bytes.data() + dllName, "shared.dll", 11);
    const uint32_t hintName = 16;
    std::memcpy(bytes.data() + hintName + 2, "SharedFunction", 15);
    const uint32_t table = 48;
    for (uint32_t i = 0; i < thunks; ++i)
        PutU32(bytes, table + 4 * i, byName ? kSectionRva + hintName : (kOrdinalFlag32 | (i & 0xFFFF)));
    // Without functions the address table is a single zero thunk.
    const uint32_t descriptors = table + 4 * (thunks + 1);
    descriptorsRva = kSectionRva + descriptors;
    for (uint32_t pos = descriptors; size - pos >= kDescriptorSize; pos += kDescriptorSize) {
        PutU32(bytes, pos + 0, thunks != 0 ? kSectionRva + table : 0);  // OriginalFirstThunk
        PutU32(bytes, pos + 12, kSectionRva + dllName);                   // Name
        PutU32(bytes, pos + 16, kSectionRva + table);                     // FirstThunk
    }
    return bytes;
}

// An export directory at the section's start whose address table fills the rest of it, its
// first `used` entries pointing at one function outside the directory.
std::vector<uint8_t> ExportSection(uint32_t size, uint32_t used) {
    std::vector<uint8_t> bytes(size);
    const uint32_t functions = (size - sizeof(IMAGE_EXPORT_DIRECTORY)) / 4;
    IMAGE_EXPORT_DIRECTORY header = {};
    header.Base = 1;
    header.NumberOfFunctions = functions;
    header.AddressOfFunctions = kSectionRva + sizeof header;
    std::memcpy(bytes.data(), &header, sizeof header);
    for (uint32_t i = 0; i < functions && i < used; ++i) PutU32(bytes, sizeof header + 4 * i, 0x10);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "shared-table" && mode != "shared-names" && mode != "empty-dlls" && mode != "exports" &&
        mode != "exports-limit") {
        std::fprintf(stderr,
                     "usage: make_hostile_image shared-table|shared-names|empty-dlls|exports|exports-limit SIZE FILE\n");
        return 2;
    }
    char* unit = nullptr;
    const unsigned long amount = std::strtoul(argv[2], &unit, 10);
    const unsigned long kib = std::strcmp(unit, "k") == 0 ? amount : amount << 10;
    if (kib < 8 || kib >= (2047ul << 10)) {
        std::fprintf(stderr, "make_hostile_image: SIZE must lie between 8k and 2047 (MiB)\n");
        return 2;
    }
    const uint32_t fileSize = static_cast<uint32_t>(kib << 10);
    const uint32_t sectionSize = fileSize - kSectionOffset;

    ImageBuilder image;
    image.AddSection(".data", kSectionRva, sectionSize, kSectionOffset, sectionSize, 0xC0000040);
    if (mode == "exports" || mode == "exports-limit") {
        image.Place(kSectionOffset, ExportSection(sectionSize, mode == "exports" ? UINT32_MAX : kExportLimit));
        image.SetDataDirectory(kExportDirectoryEntry, kSectionRva, sectionSize);
    } else {
        uint32_t descriptorsRva = 0;
        const uint32_t thunks = mode == "empty-dlls" ? 0 : std::min(kThunks, sectionSize / 16);
        image.Place(kSectionOffset, SharedTableSection(sectionSize, thunks, mode == "shared-names", descriptorsRva));
        image.SetDataDirectory(kImportDirectoryEntry, descriptorsRva, kDescriptorSize);
    }
    image.fileSize = fileSize;
    if (!vantor::builder::WriteFile(argv[3], image.Build())) {
        std::fprintf(stderr, "make_hostile_image: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
