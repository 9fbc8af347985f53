// SPDX-License-Identifier: Apache-2.0
#include "builder/resource_builder.h"

#include <algorithm>
#include <cstring>

namespace vantor::builder {

namespace {

// Every directory table begins with a 16-byte header whose last two 16-bit fields hold the counts
// of named and numbered entries, followed by 8-byte entries: a key value, then an offset that has
// the high bit set when it points at a subdirectory.
constexpr uint32_t kDirectoryHeaderSize = 16;
constexpr uint32_t kDirectoryEntrySize = 8;
// A data entry holds the data's RVA, its size, its code page and a fourth field that stays zero.
constexpr uint32_t kDataEntrySize = 16;
constexpr uint32_t kHighBit = 0x80000000u;

// Grows the buffer when the write would pass its end, so callers can write past the current size;
// any gap is zero-filled by resize.
void PutU16(std::vector<uint8_t>& bytes, uint32_t offset, uint16_t value) {
    if (bytes.size() < offset + 2) bytes.resize(offset + 2);
    std::memcpy(bytes.data() + offset, &value, 2);
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t offset, uint32_t value) {
    if (bytes.size() < offset + 4) bytes.resize(offset + 4);
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Pads with zeros up to the next multiple, e.g. size 13 at alignment 8 becomes 16; a size already
// aligned is left as is.
void AlignTo(std::vector<uint8_t>& bytes, uint32_t alignment) {
    bytes.resize((bytes.size() + alignment - 1) / alignment * alignment);
}

uint32_t DirectorySize(size_t entries) { return kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<uint32_t>(entries); }

// Writes a directory header at offset with its named and numbered counts; entries follow it.
void PutDirectoryHeader(std::vector<uint8_t>& bytes, uint32_t offset, const std::vector<ResourceKey>& keys) {
    uint16_t named = 0;
    for (const ResourceKey& key : keys) named += key.name.empty() ? 0 : 1;
    PutU16(bytes, offset + 12, named);
    // The numbered count is whatever is not named, so every key counts exactly once.
    PutU16(bytes, offset + 14, static_cast<uint16_t>(keys.size() - named));
}

}  // namespace

// Each code unit is written as two bytes, then one zero unit; an empty string yields just the two
// zero bytes.
std::vector<uint8_t> Utf16Text(const std::u16string& text) {
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) PutU16(bytes, static_cast<uint32_t>(bytes.size()), unit);
    PutU16(bytes, static_cast<uint32_t>(bytes.size()), 0);
    return bytes;
}

ResourceType SingleResource(ResourceKey type, ResourceKey name, uint32_t language, std::vector<uint8_t> data,
                            uint32_t codePage) {
    ResourceLanguage entry;
    entry.language = language;
    entry.data = std::move(data);
    entry.codePage = codePage;
    ResourceName named;
    named.key = std::move(name);
    named.languages.push_back(std::move(entry));
    ResourceType resource;
    resource.key = std::move(type);
    resource.names.push_back(std::move(named));
    return resource;
}

// All offsets in the tree are fixed before any byte is written: for one type with one name in two
// languages, the root takes 0..24, the type's directory 24..48, the name's directory 48..80 and
// the two data entries 80 and 96, so end is 112.
ResourceLayout PlaceResourceSection(ImageBuilder& image, uint32_t rva, const std::vector<ResourceType>& types) {
    ResourceLayout layout{rva, 0, 0, {}, {}};
    // The directories, breadth first.
    uint32_t end = DirectorySize(types.size());
    layout.directories.push_back(0);
    for (const ResourceType& type : types) {
        layout.directories.push_back(end);
        end += DirectorySize(type.names.size());
    }
    for (const ResourceType& type : types) {
        for (const ResourceName& name : type.names) {
            layout.directories.push_back(end);
            end += DirectorySize(name.languages.size());
        }
    }
    for (const ResourceType& type : types) {
        for (const ResourceName& name : type.names) {
            for (size_t i = 0; i < name.languages.size(); ++i) {
                layout.dataEntries.push_back(end);
                end += kDataEntrySize;
            }
        }
    }
    // Everything up to end is reserved and zeroed; names and data are appended after it, so the
    // precomputed offsets stay valid.
    std::vector<uint8_t> bytes(end);

    // A key's value in an entry: its number, or the flagged offset of its counted name.
    const auto keyValue = [&](const ResourceKey& key) {
        if (key.name.empty()) return key.id;
        const uint32_t offset = static_cast<uint32_t>(bytes.size());
        PutU16(bytes, offset, static_cast<uint16_t>(key.name.size()));
        std::vector<uint8_t> units = Utf16Text(key.name);
        bytes.insert(bytes.end(), units.begin(), units.end() - 2);  // counted, without the zero
        return offset | kHighBit;
    };
    std::vector<ResourceKey> typeKeys;
    for (const ResourceType& type : types) typeKeys.push_back(type.key);
    PutDirectoryHeader(bytes, 0, typeKeys);
    // Indexes the name-to-language directories, which follow the root and the type directories in
    // the same order the second layout loop used.
    size_t nameDirectory = 1 + types.size();
    size_t dataEntry = 0;
    for (size_t t = 0; t < types.size(); ++t) {
        const uint32_t typeEntry = kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<uint32_t>(t);
        PutU32(bytes, typeEntry, keyValue(types[t].key));
        PutU32(bytes, typeEntry + 4, layout.directories[1 + t] | kHighBit);
        std::vector<ResourceKey> nameKeys;
        for (const ResourceName& name : types[t].names) nameKeys.push_back(name.key);
        PutDirectoryHeader(bytes, layout.directories[1 + t], nameKeys);
        for (size_t n = 0; n < types[t].names.size(); ++n, ++nameDirectory) {
            const ResourceName& name = types[t].names[n];
            const uint32_t nameEntry = layout.directories[1 + t] + kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<uint32_t>(n);
            PutU32(bytes, nameEntry, keyValue(name.key));
            PutU32(bytes, nameEntry + 4, layout.directories[nameDirectory] | kHighBit);
            // Only the numbered count is set, so language keys are always written as plain numbers
            // and never as names.
            PutU16(bytes, layout.directories[nameDirectory] + 14, static_cast<uint16_t>(name.languages.size()));
            for (size_t l = 0; l < name.languages.size(); ++l, ++dataEntry) {
                const uint32_t languageEntry =
                    layout.directories[nameDirectory] + kDirectoryHeaderSize + kDirectoryEntrySize * static_cast<uint32_t>(l);
                PutU32(bytes, languageEntry, name.languages[l].language);
                // Points at a data entry, so the high bit stays clear here.
                PutU32(bytes, languageEntry + 4, layout.dataEntries[dataEntry]);
            }
        }
    }
    // The data, each on an 8-byte boundary, and the data entries that point at it.
    dataEntry = 0;
    for (const ResourceType& type : types) {
        for (const ResourceName& name : type.names) {
            for (const ResourceLanguage& language : name.languages) {
                AlignTo(bytes, 8);
                const uint32_t offset = static_cast<uint32_t>(bytes.size());
                bytes.insert(bytes.end(), language.data.begin(), language.data.end());
                const uint32_t entry = layout.dataEntries[dataEntry++];
                // A data entry holds an RVA, not an offset from the root, so the section's rva is
                // added.
                PutU32(bytes, entry, rva + offset);
                PutU32(bytes, entry + 4, static_cast<uint32_t>(language.data.size()));
                PutU32(bytes, entry + 8, language.codePage);
            }
        }
    }
    // Pads the section to a whole 0x200-byte block, which becomes both its virtual and raw size.
    AlignTo(bytes, 0x200);

    // Raw data starts no lower than 0x400, even in an image with no sections yet, and otherwise
    // right after the highest raw end.
    uint32_t rawEnd = 0x400;
    for (const IMAGE_SECTION_HEADER& section : image.sections) {
        rawEnd = std::max(rawEnd, section.PointerToRawData + section.SizeOfRawData);
    }
    layout.fileOffset = rawEnd;
    layout.size = static_cast<uint32_t>(bytes.size());
    // 0x40000040 marks the section as initialized, readable data.
    image.AddSection(".rsrc", rva, layout.size, rawEnd, layout.size, 0x40000040);
    image.Place(rawEnd, bytes);
    image.SetDataDirectory(kResourceDirectoryEntry, rva, layout.size);
    return layout;
}

VersionBlock MakeVersionBlock(std::u16string key, std::vector<uint8_t> value, uint16_t type,
                              std::vector<VersionBlock> children) {
    VersionBlock block;
    block.key = std::move(key);
    block.value = std::move(value);
    block.type = type;
    block.children = std::move(children);
    return block;
}

// The six header bytes are reserved first and filled last, once the true length is known: length,
// value length, then type.
std::vector<uint8_t> EncodeVersionBlock(const VersionBlock& block) {
    std::vector<uint8_t> bytes(6);
    const std::vector<uint8_t> key = Utf16Text(block.key);
    bytes.insert(bytes.end(), key.begin(), key.end());
    // The key's terminating zero is kept before padding, so the value starts on a 4-byte boundary
    // counted from the block's own start.
    AlignTo(bytes, 4);
    bytes.insert(bytes.end(), block.value.begin(), block.value.end());
    for (const VersionBlock& child : block.children) {
        // Each child is padded to 4 bytes from this block's start, and that padding counts in the
        // parent's length; trailing padding after the last child is not counted.
        AlignTo(bytes, 4);
        const std::vector<uint8_t> encoded = EncodeVersionBlock(child);
        bytes.insert(bytes.end(), encoded.begin(), encoded.end());
    }
    const uint32_t valueLength = block.type == 1 ? static_cast<uint32_t>(block.value.size() / 2)
                                                 : static_cast<uint32_t>(block.value.size());
    // An overriding length is written as given, even when it disagrees with the bytes.
    PutU16(bytes, 0, block.length.value_or(static_cast<uint16_t>(bytes.size())));
    PutU16(bytes, 2, block.valueLength.value_or(static_cast<uint16_t>(valueLength)));
    PutU16(bytes, 4, block.type);
    return bytes;
}

std::vector<uint8_t> FixedFileInfo(const uint16_t (&fileVersion)[4], const uint16_t (&productVersion)[4],
                                   uint32_t fileFlags, uint32_t fileOs, uint32_t fileType, uint32_t fileSubtype) {
    std::vector<uint8_t> bytes(52);
    // The signature, then the structure version 1.0.
    PutU32(bytes, 0, 0xFEEF04BD);
    PutU32(bytes, 4, 0x00010000);
    // The four parts are packed two per 32-bit field, high part first: {1, 2, 3, 4} gives
    // 0x00010002 and 0x00030004.
    PutU32(bytes, 8, uint32_t{fileVersion[0]} << 16 | fileVersion[1]);
    PutU32(bytes, 12, uint32_t{fileVersion[2]} << 16 | fileVersion[3]);
    PutU32(bytes, 16, uint32_t{productVersion[0]} << 16 | productVersion[1]);
    PutU32(bytes, 20, uint32_t{productVersion[2]} << 16 | productVersion[3]);
    // The flags mask covers the six low flag bits, so any of them in fileFlags counts as valid.
    PutU32(bytes, 24, 0x3F);
    PutU32(bytes, 28, fileFlags);
    PutU32(bytes, 32, fileOs);
    PutU32(bytes, 36, fileType);
    // The remaining two fields, the file date, stay zero from the vector's initial fill.
    PutU32(bytes, 40, fileSubtype);
    return bytes;
}

}  // namespace vantor::builder
