// SPDX-License-Identifier: Apache-2.0
// The CLR header comes in with one positioned read, the metadata root with its stream headers with
// one more, the table stream's header with one, the rows of each table read with one and each heap
// entry with one. Every index taken from the file is checked against its heap or table first, and
// every table's extent (its row count times its row size) against its stream.
#include "pe/dotnet.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "pe/byte_view.h"

namespace vantor {

namespace {

constexpr uint32_t kMetadataSignature = 0x424A5342;  // "BSJB"
// Signature, MajorVersion, MinorVersion, Reserved and Length, before the version string.
constexpr uint32_t kRootFixedSize = 16;
// The version string is at most 255 bytes with its zero, its field that rounded up to 4.
constexpr uint32_t kMaximumVersionLength = 256;
// A stream header: Offset, Size, then the name with its zero byte, at most 32 bytes, padded to 4.
constexpr uint32_t kStreamHeaderFixedSize = 8;
constexpr uint32_t kMaximumStreamNameSize = 32;
// The longest root the walk reads: the fixed part, the version, Flags and Streams, and
// kMaximumMetadataStreams stream headers of the longest name.
constexpr uint32_t kMaximumRootSize = kRootFixedSize + kMaximumVersionLength + 4 +
                                      kMaximumMetadataStreams * (kStreamHeaderFixedSize + kMaximumStreamNameSize);
// The table stream: Reserved, MajorVersion, MinorVersion, HeapSizes, Reserved, Valid and Sorted,
// then one 32-bit row count per table present.
constexpr uint32_t kTableStreamFixedSize = 24;
constexpr uint8_t kExtraData = 0x40;  // HeapSizes bit: 4 more bytes follow the row counts
constexpr uint32_t kGuidSize = 16;

ReadError Failure(ErrorCode code, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

ReadError Failure(ErrorCode code, const char* format, ...) {
    char message[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    return ReadError{code, message};
}

// --- the tables' schema ----------------------------------------------------------------------

enum class ColumnKind : uint8_t { kNone, kU16, kU32, kString, kGuid, kBlob, kTableIndex, kCodedIndex };

struct Column {
    ColumnKind kind;
    uint8_t target;  // the table of a table index, the kind of a coded index
};

enum CodedIndex : uint8_t {
    kTypeDefOrRef,
    kHasConstant,
    kHasCustomAttribute,
    kHasFieldMarshal,
    kHasDeclSecurity,
    kMemberRefParent,
    kHasSemantics,
    kMethodDefOrRef,
    kMemberForwarded,
    kImplementation,
    kCustomAttributeType,
    kResolutionScope,
    kTypeOrMethodDef,
};

constexpr uint8_t kNoTable = 0xFF;  // a tag that the format leaves unused

// A coded index: its tag takes tagBits low bits, and the tag's value picks one of the tables.
struct CodedIndexSchema {
    uint8_t tagBits;
    uint8_t tableCount;
    uint8_t tables[22];
};

const CodedIndexSchema kCodedIndexes[] = {
    {2, 3, {0x02, 0x01, 0x1B}},                                           // TypeDefOrRef
    {2, 3, {0x04, 0x08, 0x17}},                                           // HasConstant
    {5, 22, {0x06, 0x04, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x00, 0x0E, 0x17, 0x14,
             0x11, 0x1A, 0x1B, 0x20, 0x23, 0x26, 0x27, 0x28, 0x2A, 0x2C, 0x2B}},  // HasCustomAttribute
    {1, 2, {0x04, 0x08}},                                                 // HasFieldMarshal
    {2, 3, {0x02, 0x06, 0x20}},                                           // HasDeclSecurity
    {3, 5, {0x02, 0x01, 0x1A, 0x06, 0x1B}},                               // MemberRefParent
    {1, 2, {0x14, 0x17}},                                                 // HasSemantics
    {1, 2, {0x06, 0x0A}},                                                 // MethodDefOrRef
    {1, 2, {0x04, 0x06}},                                                 // MemberForwarded
    {2, 3, {kFileTable, kAssemblyRefTable, kExportedTypeTable}},          // Implementation
    {3, 5, {kNoTable, kNoTable, 0x06, 0x0A, kNoTable}},                   // CustomAttributeType
    {2, 4, {0x00, 0x1A, 0x23, 0x01}},                                     // ResolutionScope
    {1, 2, {0x02, 0x06}},                                                 // TypeOrMethodDef
};

constexpr Column kU16{ColumnKind::kU16, 0};
constexpr Column kU32{ColumnKind::kU32, 0};
constexpr Column kString{ColumnKind::kString, 0};
constexpr Column kGuid{ColumnKind::kGuid, 0};
constexpr Column kBlob{ColumnKind::kBlob, 0};
constexpr Column Index(uint8_t table) { return {ColumnKind::kTableIndex, table}; }
constexpr Column Coded(CodedIndex index) { return {ColumnKind::kCodedIndex, index}; }

constexpr uint32_t kMaximumColumns = 9;

struct TableSchema {
    const char* name;
    Column columns[kMaximumColumns];  // up to the first of kind kNone
};

// Every table the format defines, 0x00 to 0x2C, with its columns in order.
const TableSchema kTables[] = {
    {"Module", {kU16, kString, kGuid, kGuid, kGuid}},
    {"TypeRef", {Coded(kResolutionScope), kString, kString}},
    {"TypeDef", {kU32, kString, kString, Coded(kTypeDefOrRef), Index(0x04), Index(0x06)}},
    {"FieldPtr", {Index(0x04)}},
    {"Field", {kU16, kString, kBlob}},
    {"MethodPtr", {Index(0x06)}},
    {"MethodDef", {kU32, kU16, kU16, kString, kBlob, Index(0x08)}},
    {"ParamPtr", {Index(0x08)}},
    {"Param", {kU16, kU16, kString}},
    {"InterfaceImpl", {Index(0x02), Coded(kTypeDefOrRef)}},
    {"MemberRef", {Coded(kMemberRefParent), kString, kBlob}},
    {"Constant", {kU16, Coded(kHasConstant), kBlob}},  // Type and its padding byte as one column
    {"CustomAttribute", {Coded(kHasCustomAttribute), Coded(kCustomAttributeType), kBlob}},
    {"FieldMarshal", {Coded(kHasFieldMarshal), kBlob}},
    {"DeclSecurity", {kU16, Coded(kHasDeclSecurity), kBlob}},
    {"ClassLayout", {kU16, kU32, Index(0x02)}},
    {"FieldLayout", {kU32, Index(0x04)}},
    {"StandAloneSig", {kBlob}},
    {"EventMap", {Index(0x02), Index(0x14)}},
    {"EventPtr", {Index(0x14)}},
    {"Event", {kU16, kString, Coded(kTypeDefOrRef)}},
    {"PropertyMap", {Index(0x02), Index(0x17)}},
    {"PropertyPtr", {Index(0x17)}},
    {"Property", {kU16, kString, kBlob}},
    {"MethodSemantics", {kU16, Index(0x06), Coded(kHasSemantics)}},
    {"MethodImpl", {Index(0x02), Coded(kMethodDefOrRef), Coded(kMethodDefOrRef)}},
    {"ModuleRef", {kString}},
    {"TypeSpec", {kBlob}},
    {"ImplMap", {kU16, Coded(kMemberForwarded), kString, Index(0x1A)}},
    {"FieldRVA", {kU32, Index(0x04)}},
    {"ENCLog", {kU32, kU32}},
    {"ENCMap", {kU32}},
    {"Assembly", {kU32, kU16, kU16, kU16, kU16, kU32, kBlob, kString, kString}},
    {"AssemblyProcessor", {kU32}},
    {"AssemblyOS", {kU32, kU32, kU32}},
    {"AssemblyRef", {kU16, kU16, kU16, kU16, kU32, kBlob, kString, kString, kBlob}},
    {"AssemblyRefProcessor", {kU32, Index(0x23)}},
    {"AssemblyRefOS", {kU32, kU32, kU32, Index(0x23)}},
    {"File", {kU32, kString, kBlob}},
    {"ExportedType", {kU32, kU32, kString, kString, Coded(kImplementation)}},
    {"ManifestResource", {kU32, kU32, kString, Coded(kImplementation)}},
    {"NestedClass", {Index(0x02), Index(0x02)}},
    {"GenericParam", {kU16, kU16, Coded(kTypeOrMethodDef), kString}},
    {"MethodSpec", {Coded(kMethodDefOrRef), kBlob}},
    {"GenericParamConstraint", {Index(0x2A), Coded(kTypeDefOrRef)}},
};
constexpr uint32_t kKnownTables = static_cast<uint32_t>(std::size(kTables));
static_assert(kKnownTables == 0x2D, "the format defines the tables 0x00 to 0x2C");

// An index is 2 bytes wide while every table it may point into has fewer rows than 2 bytes can
// number (less the tag's bits), else 4.
uint32_t ColumnWidth(const Column& column, const TableStreamHeader& header) {
    switch (column.kind) {
        case ColumnKind::kNone: return 0;
        case ColumnKind::kU16: return 2;
        case ColumnKind::kU32: return 4;
        case ColumnKind::kString: return (header.heapSizes & kWideStringIndexes) != 0 ? 4 : 2;
        case ColumnKind::kGuid: return (header.heapSizes & kWideGuidIndexes) != 0 ? 4 : 2;
        case ColumnKind::kBlob: return (header.heapSizes & kWideBlobIndexes) != 0 ? 4 : 2;
        case ColumnKind::kTableIndex: return header.rows[column.target] < 0x10000 ? 2 : 4;
        case ColumnKind::kCodedIndex: {
            const CodedIndexSchema& coded = kCodedIndexes[column.target];
            uint32_t mostRows = 0;
            for (uint32_t tag = 0; tag < coded.tableCount; ++tag) {
                if (coded.tables[tag] != kNoTable) mostRows = std::max(mostRows, header.rows[coded.tables[tag]]);
            }
            return mostRows < (1u << (16 - coded.tagBits)) ? 2 : 4;
        }
    }
    return 4;
}

// Where each table the format defines lies in the table stream, and how long its rows are.
struct TableLayout {
    uint32_t rowSize[kKnownTables];
    uint64_t offset[kKnownTables];  // from the start of the stream; past 32 bits for crafted counts
};

TableLayout LayOutTables(const TableStreamHeader& header, uint32_t headerSize) {
    TableLayout layout{};
    uint64_t offset = headerSize;
    for (uint32_t table = 0; table < kKnownTables; ++table) {
        for (const Column& column : kTables[table].columns) layout.rowSize[table] += ColumnWidth(column, header);
        layout.offset[table] = offset;
        // At most 2^32 rows of at most 36 bytes in each of 45 tables: far from wrapping 64 bits.
        offset += uint64_t{header.rows[table]} * layout.rowSize[table];
    }
    return layout;
}

// The column values of one row, in the schema's order; a row holds the row size's bytes.
std::array<uint32_t, kMaximumColumns> RowValues(const TableStreamHeader& header, uint32_t table, ByteView row) {
    std::array<uint32_t, kMaximumColumns> values{};
    uint32_t at = 0;
    for (uint32_t column = 0; column < kMaximumColumns; ++column) {
        const uint32_t width = ColumnWidth(kTables[table].columns[column], header);
        if (width == 0) break;
        values[column] = width == 2 ? row.U16At(at) : row.U32At(at);
        at += width;
    }
    return values;
}

// --- bytes of the metadata ---------------------------------------------------------------------

// The metadata from its root on, as far as the CLR header's size says: every read is checked
// against that size, then against the file.
class MetadataBytes {
public:
    MetadataBytes(const PeFile& pe, uint32_t fileOffset, uint32_t size) : pe_(pe), fileOffset_(fileOffset), size_(size) {}

    uint32_t Size() const { return size_; }

    // Reads count bytes at an offset from the root; `what` names them in the error.
    std::optional<ReadError> Read(uint32_t offset, uint32_t count, std::vector<uint8_t>& bytes, const char* what) const {
        if (offset > size_ || count > size_ - offset) {
            return Failure(ErrorCode::kMalformed, "%s (%u bytes at offset %u of the metadata) passes the end of the metadata (%u bytes)",
                           what, count, offset, size_);
        }
        // The root's file offset plus an offset inside the metadata may pass 32 bits.
        const uint64_t at = uint64_t{fileOffset_} + offset;
        if (at > UINT32_MAX || !pe_.FileHolds(static_cast<uint32_t>(at), count)) {
            return Failure(ErrorCode::kOutsideFile, "%s (%u bytes at file offset 0x%llX) passes the end of the file", what,
                           count, static_cast<unsigned long long>(at));
        }
        bytes.resize(count);
        if (count != 0 && !pe_.ReadAt(static_cast<uint32_t>(at), bytes.data(), count)) {
            return Failure(ErrorCode::kUnreadable, "Reading %s at file offset 0x%llX failed", what,
                           static_cast<unsigned long long>(at));
        }
        return std::nullopt;
    }

private:
    const PeFile& pe_;
    uint32_t fileOffset_;
    uint32_t size_;
};

// A heap stream (#Strings, #GUID or #Blob): where it lies, or why it cannot be used.
struct Heap {
    const char* name;
    std::optional<ReadError> fault;
    uint32_t offset = 0;
    uint32_t size = 0;
};

std::optional<ReadError> CheckInsideMetadata(const MetadataStream& stream, uint32_t metadataSize) {
    if (stream.offset > metadataSize || stream.size > metadataSize - stream.offset) {
        return Failure(ErrorCode::kMalformed, "The %s stream (%u bytes at offset %u) passes the end of the metadata (%u bytes)",
                       stream.name.c_str(), stream.size, stream.offset, metadataSize);
    }
    return std::nullopt;
}

// The first stream of the name, checked to lie inside the metadata.
std::optional<ReadError> FindStream(const MetadataRoot& root, uint32_t metadataSize, const char* name,
                                    const MetadataStream*& found) {
    found = nullptr;
    for (const MetadataStream& stream : root.streams) {
        if (stream.name != name) continue;
        if (auto error = CheckInsideMetadata(stream, metadataSize)) return error;
        found = &stream;
        return std::nullopt;
    }
    return Failure(ErrorCode::kMalformed, "The metadata has no %s stream", name);
}

Heap FindHeap(const MetadataRoot& root, uint32_t metadataSize, const char* name) {
    Heap heap{name, std::nullopt};
    const MetadataStream* stream = nullptr;
    heap.fault = FindStream(root, metadataSize, name, stream);
    if (stream != nullptr) {
        heap.offset = stream->offset;
        heap.size = stream->size;
    }
    return heap;
}

// The heaps and the metadata they lie in: what a row's indexes are read through.
struct Heaps {
    const MetadataBytes& bytes;
    Heap strings;
    Heap guids;
    Heap blobs;

    // The zero-terminated UTF-8 string at an index of #Strings; index 0 is the empty string.
    std::optional<ReadError> String(uint32_t index, std::string& text) const {
        text.clear();
        if (index == 0) return std::nullopt;
        if (strings.fault) return strings.fault;
        if (index >= strings.size) {
            return Failure(ErrorCode::kMalformed, "String index 0x%X lies past the end of the #Strings heap (%u bytes)", index,
                           strings.size);
        }
        // The heap lies inside the metadata and the index inside the heap: the sum cannot wrap.
        const uint32_t count = std::min(strings.size - index, kMaximumMetadataNameSize + 1);
        std::vector<uint8_t> buffer;
        if (auto error = bytes.Read(strings.offset + index, count, buffer, "The #Strings heap")) return error;
        const auto* end = static_cast<const uint8_t*>(std::memchr(buffer.data(), 0, count));
        if (end == nullptr) {
            if (count == strings.size - index) {
                return Failure(ErrorCode::kMalformed, "The string at index 0x%X of #Strings does not end inside the heap", index);
            }
            return Failure(ErrorCode::kLimit, "The string at index 0x%X of #Strings is longer than %u bytes", index,
                           kMaximumMetadataNameSize);
        }
        text.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(end - buffer.data()));
        return std::nullopt;
    }

    // The blob at an index of #Blob, its compressed length read first; index 0 is the empty blob.
    std::optional<ReadError> Blob(uint32_t index, uint32_t maximumSize, std::string& blob) const {
        blob.clear();
        if (index == 0) return std::nullopt;
        if (blobs.fault) return blobs.fault;
        if (index >= blobs.size) {
            return Failure(ErrorCode::kMalformed, "Blob index 0x%X lies past the end of the #Blob heap (%u bytes)", index,
                           blobs.size);
        }
        const uint32_t available = blobs.size - index;
        std::vector<uint8_t> prefix;
        if (auto error = bytes.Read(blobs.offset + index, std::min(available, 4u), prefix, "The #Blob heap")) return error;
        // The length is big-endian in 1, 2 or 4 bytes, told apart by the first byte's top bits.
        const uint8_t first = prefix[0];
        uint32_t prefixSize = 0;
        uint32_t length = 0;
        if ((first & 0x80) == 0) {
            prefixSize = 1;
            length = first;
        } else if ((first & 0xC0) == 0x80) {
            prefixSize = 2;
        } else if ((first & 0xE0) == 0xC0) {
            prefixSize = 4;
        } else {
            return Failure(ErrorCode::kMalformed, "The blob at index 0x%X of #Blob starts with 0x%02X, which begins no length",
                           index, first);
        }
        if (prefixSize > prefix.size()) {
            return Failure(ErrorCode::kMalformed, "The length of the blob at index 0x%X of #Blob passes the end of the heap", index);
        }
        if (prefixSize == 2) length = (first & 0x3Fu) << 8 | prefix[1];
        if (prefixSize == 4) length = (first & 0x1Fu) << 24 | prefix[1] << 16 | prefix[2] << 8 | prefix[3];
        if (length > available - prefixSize) {
            return Failure(ErrorCode::kMalformed, "The blob at index 0x%X of #Blob (%u bytes) passes the end of the heap", index,
                           length);
        }
        if (length > maximumSize) {
            return Failure(ErrorCode::kLimit, "The blob at index 0x%X of #Blob holds %u bytes, more than the %u read", index,
                           length, maximumSize);
        }
        std::vector<uint8_t> data;
        if (auto error = bytes.Read(blobs.offset + index + prefixSize, length, data, "The #Blob heap")) return error;
        blob.assign(data.begin(), data.end());
        return std::nullopt;
    }

    // The GUID at a 1-based index of #GUID; index 0 is no GUID.
    std::optional<ReadError> Guid(uint32_t index, bool& present, uint8_t (&guid)[kGuidSize]) const {
        present = false;
        if (index == 0) return std::nullopt;
        if (guids.fault) return guids.fault;
        const uint64_t end = uint64_t{index} * kGuidSize;  // the end of entry `index`, in 64 bits
        if (end > guids.size) {
            return Failure(ErrorCode::kMalformed, "GUID index %u lies past the end of the #GUID heap (%u bytes)", index,
                           guids.size);
        }
        std::vector<uint8_t> data;
        const uint32_t offset = guids.offset + static_cast<uint32_t>(end) - kGuidSize;
        if (auto error = bytes.Read(offset, kGuidSize, data, "The #GUID heap")) return error;
        std::memcpy(guid, data.data(), kGuidSize);
        present = true;
        return std::nullopt;
    }
};

// --- the parts -----------------------------------------------------------------------------

std::optional<ReadError> ReadClrHeader(const PeFile& pe, IMAGE_COR20_HEADER& header) {
    if (!HasClrHeader(pe)) return Failure(ErrorCode::kAbsent, "File has no CLR header");
    const uint32_t offset = pe.RvaToFileOffset(pe.GetDataDirectory(kComDescriptorDirectoryEntry)->VirtualAddress);
    if (!pe.FileHolds(offset, sizeof header)) {
        return Failure(ErrorCode::kOutsideFile, "The CLR header (%u bytes at file offset 0x%X) passes the end of the file",
                       static_cast<uint32_t>(sizeof header), offset);
    }
    if (!pe.ReadAt(offset, &header, sizeof header)) {
        return Failure(ErrorCode::kUnreadable, "Reading the CLR header at file offset 0x%X failed", offset);
    }
    return std::nullopt;
}

// Where bytes [position, position + width) of the root lie when `view` does not hold them: past
// the metadata's size, or past the end of the file (the view holds what the file does).
ReadError RootCutShort(const char* what, uint32_t position, uint32_t width, uint32_t metadataSize) {
    if (position > metadataSize || width > metadataSize - position) {
        return Failure(ErrorCode::kMalformed, "%s at offset %u of the metadata runs past its end (%u bytes)", what, position,
                       metadataSize);
    }
    return Failure(ErrorCode::kOutsideFile, "%s at offset %u of the metadata passes the end of the file", what, position);
}

std::optional<ReadError> ReadMetadataRoot(const PeFile& pe, const IMAGE_DATA_DIRECTORY& directory, MetadataRoot& root) {
    if (directory.VirtualAddress == 0) {
        return Failure(ErrorCode::kMalformed, "The CLR header's metadata RVA is 0");
    }
    root.fileOffset = pe.RvaToFileOffset(directory.VirtualAddress);
    if (root.fileOffset >= pe.fileSize) {
        return Failure(ErrorCode::kOutsideFile, "The metadata root at file offset 0x%X lies outside the file", root.fileOffset);
    }
    // The root and its stream headers, as far as the metadata's size and the file allow.
    const uint32_t count = std::min({directory.Size, pe.fileSize - root.fileOffset, kMaximumRootSize});
    std::vector<uint8_t> bytes(count);
    if (count != 0 && !pe.ReadAt(root.fileOffset, bytes.data(), count)) {
        return Failure(ErrorCode::kUnreadable, "Reading the metadata root at file offset 0x%X failed", root.fileOffset);
    }
    const ByteView view{bytes.data(), count};
    if (!view.Holds(0, kRootFixedSize)) return RootCutShort("The metadata root", 0, kRootFixedSize, directory.Size);
    const uint32_t signature = view.U32At(0);
    if (signature != kMetadataSignature) {
        return Failure(ErrorCode::kMalformed, "The metadata root has the signature 0x%08X where 0x%08X (BSJB) belongs",
                       signature, kMetadataSignature);
    }
    root.majorVersion = view.U16At(4);
    root.minorVersion = view.U16At(6);
    const uint32_t versionLength = view.U32At(12);
    if (versionLength > kMaximumVersionLength) {
        return Failure(ErrorCode::kMalformed, "The metadata root's version field is %u bytes long, more than the format's %u",
                       versionLength, kMaximumVersionLength);
    }
    const uint32_t versionEnd = kRootFixedSize + versionLength;
    if (!view.Holds(kRootFixedSize, versionLength + 4)) {
        return RootCutShort("The metadata root's version", kRootFixedSize, versionLength + 4, directory.Size);
    }
    const ByteView version = view.From(kRootFixedSize).Take(versionLength);
    const auto* zero = static_cast<const uint8_t*>(std::memchr(version.data, 0, version.size));
    root.version.assign(reinterpret_cast<const char*>(version.data), zero != nullptr ? zero - version.data : version.size);
    const uint32_t streamCount = view.U16At(versionEnd + 2);
    root.streamsCapped = streamCount > kMaximumMetadataStreams;
    uint32_t position = versionEnd + 4;
    for (uint32_t index = 0; index < std::min(streamCount, kMaximumMetadataStreams); ++index) {
        if (!view.Holds(position, kStreamHeaderFixedSize + 1)) {
            root.streamsEnd = RootCutShort("Stream header", position, kStreamHeaderFixedSize + 1, directory.Size);
            break;
        }
        const ByteView name = view.From(position + kStreamHeaderFixedSize).Take(kMaximumStreamNameSize);
        const auto* nameEnd = static_cast<const uint8_t*>(std::memchr(name.data, 0, name.size));
        if (nameEnd == nullptr) {
            if (name.size == kMaximumStreamNameSize) {
                root.streamsEnd = Failure(ErrorCode::kMalformed,
                                          "Stream header %u at offset %u of the metadata has a name of more than %u bytes",
                                          index, position, kMaximumStreamNameSize - 1);
            } else {
                root.streamsEnd = RootCutShort("Stream header", position, kStreamHeaderFixedSize + name.size + 1, directory.Size);
            }
            break;
        }
        const uint32_t nameSize = static_cast<uint32_t>(nameEnd - name.data) + 1;
        root.streams.push_back({std::string(reinterpret_cast<const char*>(name.data), nameSize - 1), view.U32At(position),
                                view.U32At(position + 4)});
        position += kStreamHeaderFixedSize + (nameSize + 3) / 4 * 4;
    }
    return std::nullopt;
}

// The table stream (#~, or #- as edit-and-continue writes it, whichever comes first) and its
// header, with the layout of its tables.
std::optional<ReadError> ReadTableStreamHeader(const MetadataRoot& root, const MetadataBytes& bytes, TableStreamHeader& header,
                                               const MetadataStream*& stream, TableLayout& layout) {
    stream = nullptr;
    for (const MetadataStream& candidate : root.streams) {
        if (candidate.name == "#~" || candidate.name == "#-") {
            stream = &candidate;
            break;
        }
    }
    if (stream == nullptr) return Failure(ErrorCode::kMalformed, "The metadata has no #~ or #- stream");
    header.stream = stream->name;
    if (auto error = CheckInsideMetadata(*stream, bytes.Size())) return error;
    if (stream->size < kTableStreamFixedSize) {
        return Failure(ErrorCode::kMalformed, "The %s stream (%u bytes) is shorter than its header", stream->name.c_str(),
                       stream->size);
    }
    const uint32_t longest = kTableStreamFixedSize + 4 * kMetadataTableBits + 4;
    std::vector<uint8_t> data;
    if (auto error = bytes.Read(stream->offset, std::min(stream->size, longest), data, "The table stream's header")) return error;
    const ByteView view{data.data(), static_cast<uint32_t>(data.size())};
    header.majorVersion = view.U8At(4);
    header.minorVersion = view.U8At(5);
    header.heapSizes = view.U8At(6);
    header.valid = uint64_t{view.U32At(8)} | uint64_t{view.U32At(12)} << 32;
    uint32_t headerSize = kTableStreamFixedSize;
    for (uint32_t table = 0; table < kMetadataTableBits; ++table) {
        if ((header.valid >> table & 1) == 0) continue;
        header.rows[table] = view.U32At(headerSize);
        headerSize += 4;
    }
    if ((header.heapSizes & kExtraData) != 0) headerSize += 4;
    if (headerSize > stream->size) {
        return Failure(ErrorCode::kMalformed, "The %s stream's header (%u bytes) passes the end of the stream (%u bytes)",
                       stream->name.c_str(), headerSize, stream->size);
    }
    layout = LayOutTables(header, headerSize);
    return std::nullopt;
}

// The tables that the rows read live in, and the heaps their indexes point into.
struct TableReader {
    const TableStreamHeader& header;
    const MetadataStream& stream;
    const TableLayout& layout;
    const Heaps& heaps;

    // The first `listed` rows of a table, after checking that all its rows lie inside the stream.
    std::optional<ReadError> Rows(uint32_t table, uint32_t listed, std::vector<uint8_t>& rows) const {
        const uint64_t end = layout.offset[table] + uint64_t{header.rows[table]} * layout.rowSize[table];
        if (end > stream.size) {
            return Failure(ErrorCode::kMalformed,
                           "The %s table (%u rows of %u bytes each, at offset %llu of the %s stream) passes the end of the stream (%u bytes)",
                           kTables[table].name, header.rows[table], layout.rowSize[table],
                           static_cast<unsigned long long>(layout.offset[table]), stream.name.c_str(), stream.size);
        }
        // Inside the stream, which lies inside the metadata: the offset fits 32 bits.
        const uint32_t offset = stream.offset + static_cast<uint32_t>(layout.offset[table]);
        return heaps.bytes.Read(offset, listed * layout.rowSize[table], rows, kTables[table].name);
    }

    // Calls read(values, row) for each of the first `maximum` rows of a table; `rows` says whether
    // the table held more.
    template <typename Row, typename ReadRow>
    std::optional<ReadError> EachRow(uint32_t table, uint32_t maximum, TableRows<Row>& rows, ReadRow readRow) const {
        if (header.rows[table] == 0) return std::nullopt;  // an empty table lies nowhere
        const uint32_t listed = std::min(header.rows[table], maximum);
        rows.capped = header.rows[table] > maximum;
        std::vector<uint8_t> data;
        if (auto error = Rows(table, listed, data)) return error;
        const ByteView view{data.data(), static_cast<uint32_t>(data.size())};
        for (uint32_t index = 0; index < listed; ++index) {
            const auto values = RowValues(header, table, view.From(index * layout.rowSize[table]));
            Row row;
            if (std::optional<ReadError> error = readRow(values, row)) {
                // A row that fails says why alone: what was read of it before may be wrong.
                row = Row();
                row.error = std::move(error);
            }
            rows.rows.push_back(std::move(row));
        }
        return std::nullopt;
    }
};

AssemblyVersion VersionOf(const std::array<uint32_t, kMaximumColumns>& values, size_t first) {
    return {static_cast<uint16_t>(values[first]), static_cast<uint16_t>(values[first + 1]),
            static_cast<uint16_t>(values[first + 2]), static_cast<uint16_t>(values[first + 3])};
}

std::optional<ReadError> ReadAssembly(const TableReader& tables, AssemblyRow& assembly) {
    if (tables.header.rows[kAssemblyTable] == 0) return Failure(ErrorCode::kAbsent, "The metadata has no Assembly row");
    std::vector<uint8_t> data;
    if (auto error = tables.Rows(kAssemblyTable, 1, data)) return error;
    const auto values = RowValues(tables.header, kAssemblyTable, ByteView{data.data(), static_cast<uint32_t>(data.size())});
    assembly.hashAlgorithm = values[0];
    assembly.version = VersionOf(values, 1);
    assembly.flags = values[5];
    if (auto error = tables.heaps.Blob(values[6], kMaximumPublicKeySize, assembly.publicKey)) return error;
    if (auto error = tables.heaps.String(values[7], assembly.name)) return error;
    return tables.heaps.String(values[8], assembly.culture);
}

std::optional<ReadError> ReadModule(const TableReader& tables, ModuleRow& module) {
    if (tables.header.rows[kModuleTable] == 0) return Failure(ErrorCode::kMalformed, "The metadata has no Module row");
    std::vector<uint8_t> data;
    if (auto error = tables.Rows(kModuleTable, 1, data)) return error;
    const auto values = RowValues(tables.header, kModuleTable, ByteView{data.data(), static_cast<uint32_t>(data.size())});
    if (auto error = tables.heaps.String(values[1], module.name)) return error;
    return tables.heaps.Guid(values[2], module.hasMvid, module.mvid);
}

using Values = std::array<uint32_t, kMaximumColumns>;

std::optional<ReadError> ReadAssemblyRef(const Heaps& heaps, const Values& values, AssemblyRefRow& row) {
    row.version = VersionOf(values, 0);
    row.flags = values[4];
    if (auto error = heaps.Blob(values[5], kMaximumPublicKeySize, row.publicKeyOrToken)) return error;
    if (auto error = heaps.String(values[6], row.name)) return error;
    return heaps.String(values[7], row.culture);
}

std::optional<ReadError> ReadManifestResource(const Heaps& heaps, const Values& values, ManifestResourceRow& row) {
    row.offset = values[0];
    row.flags = values[1];
    if (auto error = heaps.String(values[2], row.name)) return error;
    const CodedIndexSchema& implementation = kCodedIndexes[kImplementation];
    const uint32_t tag = values[3] & ((1u << implementation.tagBits) - 1);
    row.implementationRow = values[3] >> implementation.tagBits;
    if (row.implementationRow == 0) return std::nullopt;
    if (tag >= implementation.tableCount) {
        return Failure(ErrorCode::kMalformed, "The resource's Implementation 0x%X has the tag %u, which names no table",
                       values[3], tag);
    }
    row.implementationTable = implementation.tables[tag];
    return std::nullopt;
}

// A part that the parts before it let be read: reached, and its value or its error.
template <typename Value, typename Read>
void ReadPart(DotnetPart<Value>& part, Read read) {
    part.reached = true;
    part.error = read(part.value);
}

}  // namespace

const char* MetadataTableName(uint32_t table) { return table < kKnownTables ? kTables[table].name : nullptr; }

std::vector<const char*> ClrHeaderFlagNames(uint32_t flags) {
    static const struct {
        uint32_t flag;
        const char* name;
    } kFlags[] = {
        {0x00001, "COMIMAGE_FLAGS_ILONLY"},
        {0x00002, "COMIMAGE_FLAGS_32BITREQUIRED"},
        {0x00004, "COMIMAGE_FLAGS_IL_LIBRARY"},
        {0x00008, "COMIMAGE_FLAGS_STRONGNAMESIGNED"},
        {kComImageNativeEntryPoint, "COMIMAGE_FLAGS_NATIVE_ENTRYPOINT"},
        {0x10000, "COMIMAGE_FLAGS_TRACKDEBUGDATA"},
        {0x20000, "COMIMAGE_FLAGS_32BITPREFERRED"},
    };
    std::vector<const char*> names;
    for (const auto& flag : kFlags) {
        if ((flags & flag.flag) != 0) names.push_back(flag.name);
    }
    return names;
}

bool HasClrHeader(const PeFile& pe) {
    const std::optional<IMAGE_DATA_DIRECTORY> directory = pe.GetDataDirectory(kComDescriptorDirectoryEntry);
    return directory && directory->VirtualAddress != 0;
}

void ReadDotnet(const PeFile& pe, DotnetImage& image) {
    ReadPart(image.clrHeader, [&](IMAGE_COR20_HEADER& header) { return ReadClrHeader(pe, header); });
    if (image.clrHeader.error) return;
    const IMAGE_DATA_DIRECTORY metadataDirectory = image.clrHeader.value.MetaData;
    ReadPart(image.metadata, [&](MetadataRoot& root) { return ReadMetadataRoot(pe, metadataDirectory, root); });
    if (image.metadata.error) return;
    const MetadataRoot& root = image.metadata.value;
    const MetadataBytes bytes(pe, root.fileOffset, metadataDirectory.Size);

    const MetadataStream* stream = nullptr;
    TableLayout layout{};
    ReadPart(image.tables, [&](TableStreamHeader& header) { return ReadTableStreamHeader(root, bytes, header, stream, layout); });
    if (image.tables.error) return;
    const Heaps heaps{bytes, FindHeap(root, bytes.Size(), "#Strings"), FindHeap(root, bytes.Size(), "#GUID"),
                      FindHeap(root, bytes.Size(), "#Blob")};
    const TableReader tables{image.tables.value, *stream, layout, heaps};

    ReadPart(image.assembly, [&](AssemblyRow& assembly) { return ReadAssembly(tables, assembly); });
    ReadPart(image.module, [&](ModuleRow& module) { return ReadModule(tables, module); });
    ReadPart(image.assemblyRefs, [&](TableRows<AssemblyRefRow>& rows) {
        return tables.EachRow(kAssemblyRefTable, kMaximumAssemblyRefs, rows,
                              [&](const Values& values, AssemblyRefRow& row) { return ReadAssemblyRef(heaps, values, row); });
    });
    ReadPart(image.moduleRefs, [&](TableRows<ModuleRefRow>& rows) {
        return tables.EachRow(kModuleRefTable, kMaximumModuleRefs, rows,
                              [&](const Values& values, ModuleRefRow& row) { return heaps.String(values[0], row.name); });
    });
    ReadPart(image.manifestResources, [&](TableRows<ManifestResourceRow>& rows) {
        return tables.EachRow(kManifestResourceTable, kMaximumManifestResources, rows, [&](const Values& values, ManifestResourceRow& row) {
            return ReadManifestResource(heaps, values, row);
        });
    });
}

}  // namespace vantor
