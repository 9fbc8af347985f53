// SPDX-License-Identifier: Apache-2.0
#include "builder/hostile_images.h"

#include <cstring>
#include <string>
#include <utility>

#include "builder/dotnet_builder.h"
#include "builder/image_builder.h"
#include "builder/resource_builder.h"

namespace vantor::builder {

namespace {

constexpr uint32_t kHighBit = 0x80000000u;
constexpr uint32_t kDebugTypeCodeView = 2;
// A control byte: JSON writes it as a six-character escape, the most output per byte of the file.
constexpr uint8_t kControlByte = 0x01;

// The section's bytes, grown as they are written.
class Bytes {
public:
    void U16(uint32_t at, uint16_t value) { Put(at, &value, sizeof value); }
    void U32(uint32_t at, uint32_t value) { Put(at, &value, sizeof value); }
    void Fill(uint32_t at, uint32_t count, uint8_t value) {
        Grow(at + count);
        std::memset(bytes_.data() + at, value, count);
    }
    void Text(uint32_t at, const std::string& text) { Put(at, text.c_str(), text.size() + 1); }
    void Block(uint32_t at, const std::vector<uint8_t>& block) { Put(at, block.data(), block.size()); }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    const std::vector<uint8_t>& Vector() const { return bytes_; }

private:
    void Grow(uint32_t end) {
        if (bytes_.size() < end) bytes_.resize(end);
    }
    void Put(uint32_t at, const void* data, size_t count) {
        Grow(at + static_cast<uint32_t>(count));
        std::memcpy(bytes_.data() + at, data, count);
    }
    std::vector<uint8_t> bytes_;
};

// The bytes of one data directory and what they point at, laid out for a section whose RVA is
// `base` and whose raw data starts at the same file offset (so that an RVA is its own offset, as
// the bound import directory among the headers has it).
struct Part {
    uint32_t entry;           // the data directory entry
    Bytes bytes;
    uint32_t directory;       // where the directory starts in the bytes
    uint32_t directorySize;   // 0: to the end of the bytes
};

constexpr uint32_t kFirstBase = 0x1000;
constexpr uint32_t kAlignment = 0x1000;

// A PE32 image with one section per part, each at its own base, in order.
std::vector<uint8_t> PartsImage(const std::vector<Part (*)(uint32_t)>& makeParts) {
    ImageBuilder image;
    uint32_t base = kFirstBase;
    for (const auto makePart : makeParts) {
        const Part part = makePart(base);
        const uint32_t size = part.bytes.Size();
        image.AddSection(".data", base, size, base, size, 0xC0000040);
        image.Place(base, part.bytes.Vector());
        image.SetDataDirectory(part.entry, base + part.directory,
                               part.directorySize != 0 ? part.directorySize : size - part.directory);
        base += (size + kAlignment - 1) / kAlignment * kAlignment;
    }
    return image.Build();
}

// --- resources ---------------------------------------------------------------------------------

constexpr uint32_t kResourceEntry = 2;
constexpr uint32_t kDirectoryHeader = 16;
constexpr uint32_t kDirectoryEntry = 8;
constexpr uint16_t kLongestName = 65535;  // a counted name's length is 16 bits

void DirectoryHeader(Bytes& tree, uint32_t at, uint16_t named, uint16_t numbered) {
    tree.U16(at + 12, named);
    tree.U16(at + 14, numbered);
}

void DirectoryEntry(Bytes& tree, uint32_t at, uint32_t name, uint32_t target) {
    tree.U32(at, name);
    tree.U32(at + 4, target);
}

// The longest counted name, every unit U+0001.
void LongestName(Bytes& tree, uint32_t at) {
    tree.U16(at, kLongestName);
    for (uint32_t unit = 0; unit < kLongestName; ++unit) tree.U16(at + 2 + 2 * unit, kControlByte);
}

// One type, one name of 65,535 units, and that name's `languages` languages, all with the same
// data entry: the tree carries the name once, the answer once per language. The data entry names
// `data` after the name, or, without it, its own 16 bytes.
Part NameOverLanguages(uint32_t base, uint32_t type, uint16_t languages, const std::vector<uint8_t>& data = {}) {
    Part part{kResourceEntry, {}, 0, 0};
    Bytes& tree = part.bytes;
    const uint32_t names = kDirectoryHeader + kDirectoryEntry;
    const uint32_t languageDirectory = names + kDirectoryHeader + kDirectoryEntry;
    const uint32_t dataEntry = languageDirectory + kDirectoryHeader + kDirectoryEntry * languages;
    const uint32_t name = dataEntry + 16;
    const uint32_t afterName = name + 2 + 2 * uint32_t{kLongestName} + 2;  // 4-aligned
    DirectoryHeader(tree, 0, 0, 1);
    DirectoryEntry(tree, kDirectoryHeader, type, kHighBit | names);
    DirectoryHeader(tree, names, 1, 0);
    DirectoryEntry(tree, names + kDirectoryHeader, kHighBit | name, kHighBit | languageDirectory);
    DirectoryHeader(tree, languageDirectory, 0, languages);
    for (uint32_t i = 0; i < languages; ++i) {
        DirectoryEntry(tree, languageDirectory + kDirectoryHeader + kDirectoryEntry * i, i, dataEntry);
    }
    if (data.empty()) {
        tree.U32(dataEntry, base + dataEntry);
        tree.U32(dataEntry + 4, 16);
    } else {
        tree.U32(dataEntry, base + afterName);
        tree.U32(dataEntry + 4, static_cast<uint32_t>(data.size()));
        tree.Block(afterName, data);
    }
    LongestName(tree, name);
    return part;
}

constexpr uint32_t kRcData = 10;
constexpr uint32_t kVersion = 16;

Part ResourceNameOverLanguages(uint32_t base) { return NameOverLanguages(base, kRcData, 1000); }

// As many languages as the walk's cap of 65,536 entries leaves beside the type and the name.
Part ResourceNameOverManyLanguages(uint32_t base) { return NameOverLanguages(base, kRcData, 65533); }

// One large version record behind the 65,533 languages of one long name: the records read stop
// at their cap of 4 MiB (64 of them), and the answer writes the name and the record once for each.
Part VersionRecordOverLanguages(uint32_t base) { return NameOverLanguages(base, kVersion, 65533, LargeVersionRecord()); }

// 65,535 types named by the same name of 65,535 units, all pointing at one empty directory of
// names (read once; the others say so).
Part ResourceNameSharedByTypes(uint32_t) {
    constexpr uint16_t kTypes = 65535;
    Part part{kResourceEntry, {}, 0, 0};
    Bytes& tree = part.bytes;
    const uint32_t names = kDirectoryHeader + kDirectoryEntry * kTypes;
    const uint32_t name = names + kDirectoryHeader;
    DirectoryHeader(tree, 0, kTypes, 0);
    for (uint32_t i = 0; i < kTypes; ++i) {
        DirectoryEntry(tree, kDirectoryHeader + kDirectoryEntry * i, kHighBit | name, kHighBit | names);
    }
    DirectoryHeader(tree, names, 0, 0);
    LongestName(tree, name);
    return part;
}

// 65,000 names that start two bytes apart in one run of U+FFFF units: each is a name of 65,535
// units of its own, and reading each of them reads the same bytes again.
Part ResourceNamesOverlapping(uint32_t) {
    constexpr uint16_t kNames = 65000;
    Part part{kResourceEntry, {}, 0, 0};
    Bytes& tree = part.bytes;
    const uint32_t names = kDirectoryHeader + kDirectoryEntry;
    const uint32_t run = names + kDirectoryHeader + kDirectoryEntry * kNames;
    DirectoryHeader(tree, 0, 0, 1);
    DirectoryEntry(tree, kDirectoryHeader, 10, kHighBit | names);
    DirectoryHeader(tree, names, kNames, 0);
    for (uint32_t i = 0; i < kNames; ++i) {
        // Data where a directory of languages belongs: the entry holds its name and an error.
        DirectoryEntry(tree, names + kDirectoryHeader + kDirectoryEntry * i, kHighBit | (run + 2 * i), 0);
    }
    tree.Fill(run, 2 * (uint32_t{kNames} + kLongestName), 0xFF);
    return part;
}

// A manifest of some 600 bytes whose internal entities expand to 3,000,000 characters in each of
// the two attributes the answer shows.
Part ManifestEntityExpansion(uint32_t base) {
    std::string entities;
    const char* previous = nullptr;
    for (const char* entity : {"a", "b", "c", "d", "e", "f"}) {
        std::string value;
        for (int i = 0; i < 10; ++i) value += previous == nullptr ? "xxx" : std::string("&") + previous + ";";
        entities += std::string("<!ENTITY ") + entity + " \"" + value + "\">";
        previous = entity;
    }
    const std::string manifest =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><!DOCTYPE assembly [" + entities +
        "]><assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"><trustInfo "
        "xmlns=\"urn:schemas-microsoft-com:asm.v3\"><security><requestedPrivileges><requestedExecutionLevel "
        "level=\"&f;\" uiAccess=\"&f;\"/></requestedPrivileges></security></trustInfo></assembly>";
    // RT_MANIFEST, name 1, language 1033, its data entry and the text.
    Part part{kResourceEntry, {}, 0, 0};
    Bytes& tree = part.bytes;
    const uint32_t names = kDirectoryHeader + kDirectoryEntry;
    const uint32_t languages = names + kDirectoryHeader + kDirectoryEntry;
    const uint32_t dataEntry = languages + kDirectoryHeader + kDirectoryEntry;
    const uint32_t text = dataEntry + 16;
    DirectoryHeader(tree, 0, 0, 1);
    DirectoryEntry(tree, kDirectoryHeader, 24, kHighBit | names);
    DirectoryHeader(tree, names, 0, 1);
    DirectoryEntry(tree, names + kDirectoryHeader, 1, kHighBit | languages);
    DirectoryHeader(tree, languages, 0, 1);
    DirectoryEntry(tree, languages + kDirectoryHeader, 1033, dataEntry);
    tree.U32(dataEntry, base + text);
    tree.U32(dataEntry + 4, static_cast<uint32_t>(manifest.size()));
    tree.Text(text, manifest);
    return part;
}

// --- debug directory ---------------------------------------------------------------------------

constexpr uint32_t kDebugEntry = 6;
constexpr uint32_t kDebugEntrySize = 28;
constexpr uint32_t kDebugEntries = 256;      // the most the reader lists
constexpr uint32_t kCodeViewSize = 65536;    // the most of a record it reads
constexpr uint32_t kRsdsHeader = 24;         // "RSDS", the GUID and the age

// 256 CodeView entries at the part's start: entry i's record at `recordAt(i)`, each 64 KiB long.
template <typename RecordAt>
Part CodeViewEntries(uint32_t base, RecordAt recordAt) {
    Part part{kDebugEntry, {}, 0, kDebugEntrySize * kDebugEntries};
    for (uint32_t i = 0; i < kDebugEntries; ++i) {
        const uint32_t entry = kDebugEntrySize * i;
        part.bytes.U32(entry + 12, kDebugTypeCodeView);
        part.bytes.U32(entry + 16, kCodeViewSize);
        part.bytes.U32(entry + 20, base + recordAt(i));
        part.bytes.U32(entry + 24, base + recordAt(i));
    }
    return part;
}

// A record header of control bytes but for its signature: the GUID, the age and the path that
// follows hold no zero byte.
void RsdsHeader(Bytes& bytes, uint32_t at) {
    bytes.Fill(at, kRsdsHeader, kControlByte);
    bytes.Text(at, "RSDS");
    bytes.Fill(at + 4, 1, kControlByte);  // over the text's zero
}

// Every entry points at the same record, whose path is 65,512 control bytes.
Part CodeViewShared(uint32_t base) {
    const uint32_t record = kDebugEntrySize * kDebugEntries;
    Part part = CodeViewEntries(base, [&](uint32_t) { return record; });
    RsdsHeader(part.bytes, record);
    part.bytes.Fill(record + kRsdsHeader, kCodeViewSize - kRsdsHeader, kControlByte);
    return part;
}

// 256 record headers side by side, then control bytes: entry i's record starts at header i, and
// its path runs over the headers after it into the control bytes, 64 KiB in all. No two entries
// share a record, yet they share almost all of their bytes.
Part CodeViewOverlapping(uint32_t base) {
    const uint32_t headers = kDebugEntrySize * kDebugEntries;
    Part part = CodeViewEntries(base, [&](uint32_t i) { return headers + kRsdsHeader * i; });
    for (uint32_t i = 0; i < kDebugEntries; ++i) RsdsHeader(part.bytes, headers + kRsdsHeader * i);
    part.bytes.Fill(headers + kRsdsHeader * kDebugEntries, kCodeViewSize, kControlByte);
    return part;
}

// --- exports and imports -----------------------------------------------------------------------

constexpr uint32_t kExportEntry = 0;
constexpr uint32_t kImportEntry = 1;
constexpr uint32_t kBoundImportEntry = 11;
constexpr uint32_t kDelayImportEntry = 13;
constexpr uint32_t kTableThunks = 65536;         // the most the import readers take from one table
constexpr uint32_t kAllFunctions = 4 * 65536;    // the most they take in all

// 262,144 exports, each a forwarder to the same string of control bytes, and 65,536 names, all
// the same string of 143 control bytes.
Part ExportsOneName(uint32_t base) {
    constexpr uint32_t kNames = 65536;
    Part part{kExportEntry, {}, 0, 0};
    Bytes& directory = part.bytes;
    const uint32_t functions = 40;
    const uint32_t namePointers = functions + 4 * kAllFunctions;
    const uint32_t nameOrdinals = namePointers + 4 * kNames;
    const uint32_t name = nameOrdinals + 2 * kNames;
    const uint32_t forwarder = name + 144;
    directory.U32(16, 1);  // Base
    directory.U32(20, kAllFunctions);
    directory.U32(24, kNames);
    directory.U32(28, base + functions);
    directory.U32(32, base + namePointers);
    directory.U32(36, base + nameOrdinals);
    for (uint32_t i = 0; i < kAllFunctions; ++i) directory.U32(functions + 4 * i, base + forwarder);
    for (uint32_t i = 0; i < kNames; ++i) {
        directory.U32(namePointers + 4 * i, base + name);
        directory.U16(nameOrdinals + 2 * i, static_cast<uint16_t>(i));
    }
    directory.Fill(name, 143, kControlByte);
    directory.Fill(name + 143, 1, 0);
    // Longer parts than a record holds: 127 bytes of the DLL, 143 of the function.
    directory.Fill(forwarder, 200, kControlByte);
    directory.Text(forwarder + 200, "." + std::string(200, static_cast<char>(kControlByte)));
    return part;
}

// Four import descriptors that share one table of 65,536 thunks, all naming one function of 142
// characters in a DLL of 126: as many functions as the reader takes, the longest names that the
// import hash still takes, 70 MB of text to hash.
Part ImportsSharedTable(uint32_t base) {
    constexpr uint32_t kDescriptors = kAllFunctions / kTableThunks;
    Part part{kImportEntry, {}, 0, 20};
    Bytes& bytes = part.bytes;
    const uint32_t dllName = 0;
    const uint32_t hintName = 128;
    const uint32_t table = 288;
    part.directory = table + 4 * (kTableThunks + 1);
    bytes.Text(dllName, std::string(122, 'D') + ".dll");
    bytes.Text(hintName + 2, std::string(142, 'F'));
    for (uint32_t i = 0; i < kTableThunks; ++i) bytes.U32(table + 4 * i, base + hintName);
    bytes.U32(table + 4 * kTableThunks, 0);
    for (uint32_t i = 0; i < kDescriptors; ++i) {
        const uint32_t descriptor = part.directory + 20 * i;
        bytes.U32(descriptor + 0, base + table);
        bytes.U32(descriptor + 12, base + dllName);
        bytes.U32(descriptor + 16, base + table);
    }
    bytes.Fill(part.directory + 20 * kDescriptors, 20, 0);
    return part;
}

// Eight delay-load descriptors that share one name table of 65,536 thunks, all naming one
// function of 143 control bytes in a DLL of 127: the limit of functions in all cuts the fifth.
Part DelayImportsSharedTable(uint32_t base) {
    constexpr uint32_t kDescriptors = 8;
    Part part{kDelayImportEntry, {}, 0, 32 * (kDescriptors + 1)};
    Bytes& bytes = part.bytes;
    const uint32_t dllName = 32 * (kDescriptors + 1);
    const uint32_t hintName = dllName + 128;
    const uint32_t table = hintName + 148;
    for (uint32_t i = 0; i < kDescriptors; ++i) {
        const uint32_t descriptor = 32 * i;
        bytes.U32(descriptor + 0, 1);  // RVAs
        bytes.U32(descriptor + 4, base + dllName);
        bytes.U32(descriptor + 12, base + table);
        bytes.U32(descriptor + 16, base + table);
    }
    bytes.Fill(dllName, 127, kControlByte);
    bytes.Fill(hintName + 2, 143, kControlByte);
    for (uint32_t i = 0; i < kTableThunks; ++i) bytes.U32(table + 4 * i, base + hintName);
    bytes.U32(table + 4 * kTableThunks, 0);
    return part;
}

// Five bound import descriptors of 65,535 forwarder references each, every byte of them 0x01 but
// the descriptors' counts: each module name, at offset 0x0101 of the directory, is 127 bytes of
// 0x01 from the references themselves. The limit of references in all cuts the fifth descriptor.
Part BoundImportForwarders(uint32_t) {
    constexpr uint32_t kDescriptors = 5;
    constexpr uint32_t kReferences = 65535;
    Part part{kBoundImportEntry, {}, 0, 0};
    const uint32_t descriptorSpan = 8 * (1 + kReferences);
    part.bytes.Fill(0, descriptorSpan * kDescriptors, kControlByte);
    for (uint32_t i = 0; i < kDescriptors; ++i) part.bytes.U16(descriptorSpan * i + 6, kReferences);
    part.bytes.Fill(descriptorSpan * kDescriptors, 8, 0);
    return part;
}

// --- .NET metadata -----------------------------------------------------------------------------

constexpr uint32_t kClrHeaderEntry = 14;

// The most rows of each listed table, all naming one string of 1,024 control bytes (the longest
// name read), and each assembly reference carrying one public key of 4,096 bytes (the longest key
// read), written as hexadecimal digits: the heaps hold them once, the answer once per row.
Part DotnetOneNameBehindRows(uint32_t base) {
    MetadataBuilder metadata;
    const uint32_t name = metadata.String(std::string(kMaximumMetadataNameSize, static_cast<char>(kControlByte)));
    const uint32_t key = metadata.Blob(std::vector<uint8_t>(kMaximumPublicKeySize, kControlByte));
    for (uint32_t row = 0; row < kMaximumAssemblyRefs; ++row) {
        RowBytes reference;
        // Version 1.0.0.0, flags afPublicKey, the key, the name as name and culture, no hash.
        reference.U16(1).U16(0).U16(0).U16(0).U32(kAssemblyRefPublicKey).U16(key).U16(name).U16(name).U16(0);
        metadata.AddRow(kAssemblyRefTable, reference);
    }
    for (uint32_t row = 0; row < kMaximumModuleRefs; ++row) metadata.AddRow(kModuleRefTable, RowBytes().U16(name));
    for (uint32_t row = 0; row < kMaximumManifestResources; ++row) {
        // Offset 0, public, embedded (no implementation).
        metadata.AddRow(kManifestResourceTable, RowBytes().U32(0).U32(1).U16(name).U16(0));
    }
    const std::vector<uint8_t> bytes = metadata.Build();
    IMAGE_COR20_HEADER header = ClrHeader(base + sizeof header, static_cast<uint32_t>(bytes.size()));
    Part part{kClrHeaderEntry, {}, 0, sizeof header};
    part.bytes.Block(0, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&header),
                                             reinterpret_cast<const uint8_t*>(&header) + sizeof header));
    part.bytes.Block(sizeof header, bytes);
    return part;
}

template <Part (*MakePart)(uint32_t)>
std::vector<uint8_t> Alone() {
    return PartsImage({MakePart});
}

// Each amplification of a directory, all in one image: the answer reaches every budget at once.
std::vector<uint8_t> EveryDirectory() {
    return PartsImage({ExportsOneName, ImportsSharedTable, VersionRecordOverLanguages, CodeViewOverlapping,
                       BoundImportForwarders, DelayImportsSharedTable, DotnetOneNameBehindRows});
}

std::vector<uint8_t> SmallOverlappingSections() { return OverlappingSections(4 << 20); }

}  // namespace

const std::vector<HostileImage>& HostileImages() {
    static const std::vector<HostileImage> images = {
        {"resource-name-over-languages", "one name of 65,535 units above 1,000 languages",
         Alone<ResourceNameOverLanguages>},
        {"resource-name-over-many-languages", "one name of 65,535 units above 65,533 languages",
         Alone<ResourceNameOverManyLanguages>},
        {"resource-name-shared-by-types", "one name of 65,535 units naming 65,535 types",
         Alone<ResourceNameSharedByTypes>},
        {"resource-names-overlapping", "65,000 names of 65,535 units, each starting 2 bytes after the last",
         Alone<ResourceNamesOverlapping>},
        {"version-record-over-languages", "one version record of 64 KiB of control text above 65,533 languages of "
                                          "one name of 65,535 units",
         Alone<VersionRecordOverLanguages>},
        {"manifest-entity-expansion", "internal entities that expand to 3,000,000 characters per attribute",
         Alone<ManifestEntityExpansion>},
        {"codeview-shared", "256 debug entries pointing at one 64 KiB CodeView record of control bytes",
         Alone<CodeViewShared>},
        {"codeview-overlapping", "256 CodeView records of 64 KiB, each starting 24 bytes after the last",
         Alone<CodeViewOverlapping>},
        {"exports-one-name", "262,144 exports forwarding to one string, 65,536 of them named by one name",
         Alone<ExportsOneName>},
        {"imports-shared-table", "4 import descriptors sharing one table of 65,536 functions with long names",
         Alone<ImportsSharedTable>},
        {"delay-imports-shared-table", "8 delay-load descriptors sharing one name table of 65,536 functions",
         Alone<DelayImportsSharedTable>},
        {"bound-import-forwarders", "327,675 bound forwarder references naming the same 127 control bytes",
         Alone<BoundImportForwarders>},
        {"dotnet-one-name-behind-rows", "1,024 assembly references, 1,024 module references and 2,048 resources "
                                        "naming one string of 1,024 control bytes",
         Alone<DotnetOneNameBehindRows>},
        {"sections-overlapping", "96 sections over the same 4 MiB of raw bytes", SmallOverlappingSections},
        {"every-directory", "the amplifications of the export, import, resource (version records), debug, bound "
                            "and delay-load directories and of the .NET metadata in one image", EveryDirectory},
    };
    return images;
}

std::vector<uint8_t> LargeVersionRecord() {
    std::vector<VersionBlock> strings;
    for (int i = 0; i < 32; ++i) strings.push_back(MakeVersionBlock(u"K", Utf16Text(std::u16string(1000, u'\x01')), 1));
    return EncodeVersionBlock(MakeVersionBlock(
        u"VS_VERSION_INFO", {}, 0, {MakeVersionBlock(u"StringFileInfo", {}, 1, {MakeVersionBlock(u"040904B0", {}, 1, std::move(strings))})}));
}

std::vector<uint8_t> OverlappingSections(uint32_t fileSize, uint32_t sections) {
    // The section table of 96 entries passes 0x1000: the raw data starts after it.
    constexpr uint32_t kRawStart = 0x2000;
    ImageBuilder image;
    image.EditOptionalHeader([](auto& header) { header.SizeOfHeaders = kRawStart; });
    const uint32_t rawSize = fileSize - kRawStart;
    for (uint32_t i = 0; i < sections; ++i) {
        // No raw data of its own: the builder would place zeros for each section.
        IMAGE_SECTION_HEADER& section =
            image.AddSection(".data", kRawStart + 0x1000 * i, 0x1000, kRawStart, 0, 0xC0000040);
        section.SizeOfRawData = rawSize;
    }
    // Bytes of every value, so that the entropy is not trivially zero.
    std::vector<uint8_t> raw(rawSize);
    for (uint32_t i = 0; i < rawSize; ++i) raw[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    image.Place(kRawStart, raw);
    image.fileSize = fileSize;
    return image.Build();
}

}  // namespace vantor::builder
