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
//   relocations     a base relocation directory that fills the section with blocks of a header
//                   alone, each for a page of its own (the most blocks a directory holds)
//   exceptions      an x64 exception table that fills the section, each record naming unwind
//                   information of its own (the most unwind lookups, past their cap)
//   tls             a TLS directory whose callback list fills the section without its zero entry
//   versions        a resource tree of one version type whose 65,535 languages (as many as fit)
//                   all name one 64 KiB version record of text that JSON escapes (the most
//                   output per byte of the file)
//   overlapping-sections  96 sections over the same raw bytes, everything after the headers
//   one-section     the same image with one of those sections
// The image is a PE32 file (PE32+ for exceptions) of exactly SIZE whose one section holds
// everything after the headers (but for the last two).
//   make_hostile_image NAME FILE
// writes the crafted image NAME of builder/hostile_images.h, which has a size of its own;
//   make_hostile_image --list
// lists their names, one a line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "builder/hostile_images.h"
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

// Relocation blocks of 8 bytes, one page each, filling the section.
std::vector<uint8_t> RelocationSection(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t pos = 0; size - pos >= 8; pos += 8) {
        PutU32(bytes, pos, (pos / 8) << 12);  // VirtualAddress: page after page, wrapping at 2^32
        PutU32(bytes, pos + 4, 8);            // SizeOfBlock: the header alone
    }
    return bytes;
}

// RUNTIME_FUNCTION records filling the section, sorted, each naming unwind information at a
// distinct even RVA inside the section.
std::vector<uint8_t> ExceptionSection(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    for (uint32_t pos = 0; size - pos >= 12; pos += 12) {
        PutU32(bytes, pos, kSectionRva + pos);
        PutU32(bytes, pos + 4, kSectionRva + pos + 12);
        PutU32(bytes, pos + 8, kSectionRva + pos);  // its own first byte: even, and distinct
    }
    return bytes;
}

// A TLS directory at the section's start whose callback list follows it and fills the rest, each
// entry a nonzero address.
std::vector<uint8_t> TlsSection(uint32_t size, uint32_t imageBase) {
    std::vector<uint8_t> bytes(size);
    const uint32_t list = 24;  // after the PE32 directory
    PutU32(bytes, 12, imageBase + kSectionRva + list);  // AddressOfCallBacks
    for (uint32_t pos = list; size - pos >= 4; pos += 4) PutU32(bytes, pos, imageBase + kSectionRva);
    return bytes;
}

// A resource tree at the section's start: type 16, name 1, then as many languages as fit (at most
// 65,535, the count's width), every one naming the one data entry of one large version record.
std::vector<uint8_t> VersionSection(uint32_t size) {
    std::vector<uint8_t> bytes(size);
    const std::vector<uint8_t> record = vantor::builder::LargeVersionRecord();
    constexpr uint32_t kSubdirectory = 0x80000000;
    constexpr uint32_t names = 24, languages = 48, firstLanguage = languages + 16;
    const uint32_t room = size - firstLanguage - 16 - static_cast<uint32_t>(record.size());
    const uint32_t count = std::min<uint32_t>(65535, room / 8);
    const uint32_t dataEntry = firstLanguage + 8 * count;
    bytes[14] = 1;  // the root's one id entry: type 16
    PutU32(bytes, 16, 16);
    PutU32(bytes, 20, kSubdirectory | names);
    bytes[names + 14] = 1;  // name 1
    PutU32(bytes, names + 16, 1);
    PutU32(bytes, names + 20, kSubdirectory | languages);
    bytes[languages + 14] = static_cast<uint8_t>(count);
    bytes[languages + 15] = static_cast<uint8_t>(count >> 8);
    for (uint32_t i = 0; i < count; ++i) {
        PutU32(bytes, firstLanguage + 8 * i, i);
        PutU32(bytes, firstLanguage + 8 * i + 4, dataEntry);
    }
    PutU32(bytes, dataEntry, kSectionRva + dataEntry + 16);
    PutU32(bytes, dataEntry + 4, static_cast<uint32_t>(record.size()));
    std::copy(record.begin(), record.end(), bytes.begin() + dataEntry + 16);
    return bytes;
}

bool Write(const char* path, const std::vector<uint8_t>& image) {
    if (vantor::builder::WriteFile(path, image)) return true;
    std::fprintf(stderr, "make_hostile_image: cannot write %s\n", path);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const vantor::builder::HostileImage& image : vantor::builder::HostileImages()) std::printf("%s\n", image.name);
        return 0;
    }
    if (argc == 3) {
        for (const vantor::builder::HostileImage& image : vantor::builder::HostileImages()) {
            if (image.name == std::string(argv[1])) return Write(argv[2], image.build()) ? 0 : 1;
        }
    }
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "shared-table" && mode != "shared-names" && mode != "empty-dlls" && mode != "exports" &&
        mode != "exports-limit" && mode != "relocations" && mode != "exceptions" && mode != "tls" &&
        mode != "versions" && mode != "overlapping-sections" && mode != "one-section") {
        std::fprintf(stderr,
                     "usage: make_hostile_image shared-table|shared-names|empty-dlls|exports|exports-limit|"
                     "relocations|exceptions|tls|versions|overlapping-sections|one-section SIZE FILE\n"
                     "       make_hostile_image NAME FILE  (NAME: one of make_hostile_image --list)\n");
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
    if (mode == "overlapping-sections" || mode == "one-section") {
        return Write(argv[3], vantor::builder::OverlappingSections(fileSize, mode == "one-section" ? 1 : 96)) ? 0 : 1;
    }
    const uint32_t sectionSize = fileSize - kSectionOffset;

    ImageBuilder image(mode == "exceptions" ? ImageBuilder::Kind::Pe32Plus : ImageBuilder::Kind::Pe32);
    image.AddSection(".data", kSectionRva, sectionSize, kSectionOffset, sectionSize, 0xC0000040);
    if (mode == "relocations") {
        image.Place(kSectionOffset, RelocationSection(sectionSize));
        image.SetDataDirectory(kBaseRelocationDirectoryEntry, kSectionRva, sectionSize);
    } else if (mode == "exceptions") {
        image.Place(kSectionOffset, ExceptionSection(sectionSize));
        image.SetDataDirectory(kExceptionDirectoryEntry, kSectionRva, sectionSize);
    } else if (mode == "tls") {
        image.Place(kSectionOffset, TlsSection(sectionSize, image.optionalHeader32.ImageBase));
        image.SetDataDirectory(kTlsDirectoryEntry, kSectionRva, 24);
    } else if (mode == "versions") {
        image.Place(kSectionOffset, VersionSection(sectionSize));
        image.SetDataDirectory(kResourceDirectoryEntry, kSectionRva, sectionSize);
    } else if (mode == "exports" || mode == "exports-limit") {
        image.Place(kSectionOffset, ExportSection(sectionSize, mode == "exports" ? UINT32_MAX : kExportLimit));
        image.SetDataDirectory(kExportDirectoryEntry, kSectionRva, sectionSize);
    } else {
        uint32_t descriptorsRva = 0;
        const uint32_t thunks = mode == "empty-dlls" ? 0 : std::min(kThunks, sectionSize / 16);
        image.Place(kSectionOffset, SharedTableSection(sectionSize, thunks, mode == "shared-names", descriptorsRva));
        image.SetDataDirectory(kImportDirectoryEntry, descriptorsRva, kDescriptorSize);
    }
    image.fileSize = fileSize;
    return Write(argv[3], image.Build()) ? 0 : 1;
}
