// SPDX-License-Identifier: Apache-2.0
#include "builder/dotnet_builder.h"

#include <cstring>

namespace vantor::builder {

namespace {

// Writes the low byte first; bits above 16 are dropped.
void AppendU16(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) {
    AppendU16(bytes, value & 0xFFFF);
    AppendU16(bytes, value >> 16);
}

void PadTo4(std::vector<uint8_t>& bytes) {
    while (bytes.size() % 4 != 0) bytes.push_back(0);
}

uint32_t Size(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size()); }

}  // namespace

RowBytes& RowBytes::U16(uint32_t value) {
    AppendU16(bytes, value);
    return *this;
}

RowBytes& RowBytes::U32(uint32_t value) {
    AppendU32(bytes, value);
    return *this;
}

// Each call appends a new copy, even for a repeated text. Because the heap starts with one zero,
// the first string gets index 1.
uint32_t MetadataBuilder::String(const std::string& text) {
    const uint32_t index = Size(strings);
    strings.insert(strings.end(), text.begin(), text.end());
    strings.push_back(0);
    return index;
}

// Compressed length prefix: one byte below 0x80, two bytes tagged 10 below 0x4000, otherwise four
// bytes tagged 110. For example, a length of 300 (0x12C) gives 0x81 0x2C.
uint32_t MetadataBuilder::Blob(const std::vector<uint8_t>& bytes) {
    const uint32_t index = Size(blobs);
    const uint32_t length = Size(bytes);
    if (length < 0x80) {
        blobs.push_back(static_cast<uint8_t>(length));
    } else if (length < 0x4000) {
        blobs.push_back(static_cast<uint8_t>(0x80 | length >> 8));
        blobs.push_back(static_cast<uint8_t>(length));
    } else {
        blobs.push_back(static_cast<uint8_t>(0xC0 | length >> 24));
        blobs.push_back(static_cast<uint8_t>(length >> 16));
        blobs.push_back(static_cast<uint8_t>(length >> 8));
        blobs.push_back(static_cast<uint8_t>(length));
    }
    blobs.insert(blobs.end(), bytes.begin(), bytes.end());
    return index;
}

uint32_t MetadataBuilder::Guid(const std::vector<uint8_t>& guid) {
    guids.insert(guids.end(), guid.begin(), guid.end());
    // The index is the heap's size after appending divided by 16, so a 16-byte GUID added to an
    // empty heap gets 1.
    return Size(guids) / 16;
}

void MetadataBuilder::AddRow(uint8_t table, const RowBytes& row) {
    std::vector<uint8_t>& bytes = rows_[table];
    bytes.insert(bytes.end(), row.bytes.begin(), row.bytes.end());
    ++rowsGiven_[table];
}

std::vector<StreamEntry> MetadataBuilder::Streams() const {
    // rowCounts replaces or adds counts, so the declared counts and the Valid mask may disagree
    // with the row bytes actually given.
    std::map<uint8_t, uint32_t> counts = rowsGiven_;
    for (const auto& [table, count] : rowCounts) counts[table] = count;
    std::vector<uint8_t> tables;
    AppendU32(tables, 0);  // Reserved
    tables.push_back(2);   // MajorVersion
    tables.push_back(0);   // MinorVersion
    tables.push_back(heapSizes);
    tables.push_back(1);  // Reserved
    uint64_t valid = 0;
    // One Valid bit per table present. For example, table 0x23 sets bit 35, which is bit 3 of the
    // high word.
    for (const auto& entry : counts) valid |= uint64_t{1} << entry.first;
    AppendU32(tables, static_cast<uint32_t>(valid));
    AppendU32(tables, static_cast<uint32_t>(valid >> 32));
    AppendU32(tables, 0);  // Sorted
    AppendU32(tables, 0);
    // std::map keeps the tables in ascending order, so the counts and the row bytes both follow
    // table number.
    for (const auto& entry : counts) AppendU32(tables, entry.second);
    for (const auto& [table, bytes] : rows_) tables.insert(tables.end(), bytes.begin(), bytes.end());
    return {{tableStreamName, tables, {}, {}},
            {"#Strings", strings, {}, {}},
            {"#US", {0}, {}, {}},
            {"#GUID", guids, {}, {}},
            {"#Blob", blobs, {}, {}}};
}

std::vector<uint8_t> MetadataBuilder::Build(const std::vector<StreamEntry>& streams) const {
    std::vector<uint8_t> root;
    AppendU32(root, signature);
    AppendU16(root, 1);  // MajorVersion
    AppendU16(root, 1);  // MinorVersion
    AppendU32(root, 0);  // Reserved
    // The version string plus its zero, rounded up to 4. For example, "v4.0.30319" has 10
    // characters, so (10+1+3)/4*4 = 12.
    const uint32_t versionLength = (static_cast<uint32_t>(version.size()) + 1 + 3) / 4 * 4;
    AppendU32(root, versionLength);
    root.insert(root.end(), version.begin(), version.end());
    // The zeros added here include the string's terminator.
    root.resize(root.size() + versionLength - version.size());
    AppendU16(root, 0);  // Flags
    AppendU16(root, streamCount.value_or(static_cast<uint16_t>(streams.size())));
    uint32_t headersSize = 0;
    // Each stream header is 8 bytes plus the name and its zero, rounded up to 4. For example, "#~"
    // takes 12 and "#Strings" takes 20.
    for (const StreamEntry& stream : streams) headersSize += 8 + (static_cast<uint32_t>(stream.name.size()) + 4) / 4 * 4;
    uint32_t dataOffset = Size(root) + headersSize;
    std::vector<uint8_t> data;
    for (const StreamEntry& stream : streams) {
        std::vector<uint8_t> padded = stream.bytes;
        PadTo4(padded);
        // An overridden offset or size changes only the header: the data is still laid out right
        // after the previous stream's padded bytes.
        AppendU32(root, stream.offset.value_or(dataOffset + Size(data)));
        AppendU32(root, stream.size.value_or(Size(padded)));
        root.insert(root.end(), stream.name.begin(), stream.name.end());
        root.push_back(0);
        PadTo4(root);
        data.insert(data.end(), padded.begin(), padded.end());
    }
    root.insert(root.end(), data.begin(), data.end());
    return root;
}

IMAGE_COR20_HEADER ClrHeader(uint32_t metadataRva, uint32_t metadataSize) {
    IMAGE_COR20_HEADER header{};
    header.cb = sizeof header;
    header.MajorRuntimeVersion = 2;
    header.MinorRuntimeVersion = 5;
    header.MetaData = {metadataRva, metadataSize};
    header.Flags = 0x1;  // COMIMAGE_FLAGS_ILONLY
    return header;
}

AssemblyLayout PlaceAssembly(ImageBuilder& image, uint32_t rva, uint32_t fileOffset, const std::vector<uint8_t>& metadata,
                             const std::function<void(IMAGE_COR20_HEADER&)>& edit) {
    const uint32_t headerSize = sizeof(IMAGE_COR20_HEADER);
    // The header and the metadata, rounded up to 0x200. For example, 72 + 500 = 572 rounds up to
    // 0x400.
    const uint32_t size = (headerSize + Size(metadata) + 0x1FF) / 0x200 * 0x200;
    image.AddSection(".text", rva, size, fileOffset, size);
    IMAGE_COR20_HEADER header = ClrHeader(rva + headerSize, Size(metadata));
    // The edit runs after the defaults are set, so it can change any field, MetaData included.
    if (edit) edit(header);
    std::vector<uint8_t> bytes(headerSize);
    std::memcpy(bytes.data(), &header, headerSize);
    image.Place(fileOffset, bytes);
    image.Place(fileOffset + headerSize, metadata);
    // The directory entry spans only the CLR header, not the metadata behind it.
    image.SetDataDirectory(kComDescriptorDirectoryEntry, rva, headerSize);
    return {fileOffset, rva + headerSize, fileOffset + headerSize};
}

}  // namespace vantor::builder
