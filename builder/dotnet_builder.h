// SPDX-License-Identifier: Apache-2.0
// Builds the metadata of a managed image and places it, behind a CLR header, in an image made
// with ImageBuilder: the heaps, the table stream from rows given as bytes, the streams and the
// metadata root. Every count, offset and size can be overridden, and the streams are a list the
// test may edit before the root is built, so that each broken assembly is a few lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "builder/image_builder.h"
#include "pe/dotnet.h"

namespace vantor::builder {

// The bytes of one table row, column by column, little-endian.
class RowBytes {
public:
    RowBytes& U16(uint32_t value);
    RowBytes& U32(uint32_t value);
    // A heap or table index: 2 bytes, or 4 when the column is wide.
    RowBytes& Index(uint32_t value, bool wide = false) { return wide ? U32(value) : U16(value); }

    std::vector<uint8_t> bytes;
};

struct StreamEntry {
    std::string name;
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> offset;  // from the root; by default right after the previous stream
    std::optional<uint32_t> size;    // by default the bytes' length
};

class MetadataBuilder {
public:
    // Heap entries, each returning its index: a string's offset in #Strings (after the empty
    // string at 0), a blob's offset in #Blob (its length prefix compressed as the format says),
    // a GUID's 1-based number in #GUID.
    uint32_t String(const std::string& text);
    uint32_t Blob(const std::vector<uint8_t>& bytes);
    uint32_t Guid(const std::vector<uint8_t>& guid);

    // Appends a row to a table; the tables present and their row counts follow the rows.
    void AddRow(uint8_t table, const RowBytes& row);

    // The five streams as compilers write them: #~, #Strings, #US, #GUID and #Blob.
    std::vector<StreamEntry> Streams() const;
    // The metadata: the root, its stream headers and the streams, each padded to 4 bytes.
    std::vector<uint8_t> Build(const std::vector<StreamEntry>& streams) const;
    std::vector<uint8_t> Build() const { return Build(Streams()); }

    std::string version = "v4.0.30319";
    uint32_t signature = 0x424A5342;  // "BSJB"
    std::optional<uint16_t> streamCount;  // by default the number of streams built
    std::string tableStreamName = "#~";
    uint8_t heapSizes = 0;
    std::map<uint8_t, uint32_t> rowCounts;  // counts declared beyond (or instead of) the rows given
    std::vector<uint8_t> strings = {0};
    std::vector<uint8_t> blobs = {0};
    std::vector<uint8_t> guids;

private:
    std::map<uint8_t, std::vector<uint8_t>> rows_;
    std::map<uint8_t, uint32_t> rowsGiven_;
};

struct AssemblyLayout {
    uint32_t clrHeaderFileOffset;
    uint32_t metadataRva;
    uint32_t metadataFileOffset;
};

// A CLR header as a compiler writes it for an IL-only library whose metadata lies at
// `metadataRva`: version 2.5, flags ILONLY, no entry point.
IMAGE_COR20_HEADER ClrHeader(uint32_t metadataRva, uint32_t metadataSize);

// Adds a section at `rva` and `fileOffset` that holds the CLR header (edited by `edit`) and the
// metadata after it, and points data directory 14 at the header.
AssemblyLayout PlaceAssembly(ImageBuilder& image, uint32_t rva, uint32_t fileOffset, const std::vector<uint8_t>& metadata,
                             const std::function<void(IMAGE_COR20_HEADER&)>& edit = nullptr);

}  // namespace vantor::builder
