// SPDX-License-Identifier: Apache-2.0
// What a managed (.NET) image is: its CLR header (data directory 14), the metadata root that the
// header points at, the table stream's header, and the rows of the metadata tables that name the
// assembly, its module and what it depends on. Only the tables asked for are read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/error_code.h"
#include "pe/pe_file.h"

namespace vantor {

struct IMAGE_COR20_HEADER {
    uint32_t cb;
    uint16_t MajorRuntimeVersion;
    uint16_t MinorRuntimeVersion;
    IMAGE_DATA_DIRECTORY MetaData;
    uint32_t Flags;
    uint32_t EntryPointTokenOrRva;  // an RVA when Flags has COMIMAGE_FLAGS_NATIVE_ENTRYPOINT
    IMAGE_DATA_DIRECTORY Resources;
    IMAGE_DATA_DIRECTORY StrongNameSignature;
    IMAGE_DATA_DIRECTORY CodeManagerTable;
    IMAGE_DATA_DIRECTORY VTableFixups;
    IMAGE_DATA_DIRECTORY ExportAddressTableJumps;
    IMAGE_DATA_DIRECTORY ManagedNativeHeader;
};
static_assert(sizeof(IMAGE_COR20_HEADER) == 72, "IMAGE_COR20_HEADER is 72 bytes");

constexpr uint32_t kComImageNativeEntryPoint = 0x10;  // COMIMAGE_FLAGS_NATIVE_ENTRYPOINT

// The names of the CLR header's flags that are set (COMIMAGE_FLAGS_ILONLY, ...).
std::vector<const char*> ClrHeaderFlagNames(uint32_t flags);

// The metadata tables by number; the ones read here, and the name of each table the format
// defines (0x00 Module to 0x2C GenericParamConstraint; nullptr for the numbers it leaves unused).
enum MetadataTable : uint8_t {
    kModuleTable = 0x00,
    kTypeRefTable = 0x01,
    kTypeDefTable = 0x02,
    kMethodDefTable = 0x06,
    kMemberRefTable = 0x0A,
    kModuleRefTable = 0x1A,
    kAssemblyTable = 0x20,
    kAssemblyRefTable = 0x23,
    kFileTable = 0x26,
    kExportedTypeTable = 0x27,
    kManifestResourceTable = 0x28,
};
constexpr uint32_t kMetadataTableBits = 64;  // the bits of the table stream's Valid mask
const char* MetadataTableName(uint32_t table);

// A part of the answer: left out when the parts it needs failed (`reached` false); else either
// its value or why it cannot be read.
template <typename Value>
struct DotnetPart {
    bool reached = false;
    std::optional<ReadError> error;
    Value value{};
};

struct MetadataStream {
    std::string name;  // the bytes of the header's name, up to its zero byte
    uint32_t offset;   // from the metadata root
    uint32_t size;
};

struct MetadataRoot {
    uint32_t fileOffset = 0;  // the CLR header's MetaData RVA, translated
    uint16_t majorVersion = 0;
    uint16_t minorVersion = 0;
    std::string version;  // such as "v4.0.30319": the bytes of the version field up to its first zero
    std::vector<MetadataStream> streams;
    std::optional<ReadError> streamsEnd;  // why the walk stopped before the declared count
    bool streamsCapped = false;           // more streams are declared than kMaximumMetadataStreams
};

struct TableStreamHeader {
    std::string stream;  // "#~" (compressed) or "#-" (uncompressed)
    uint8_t majorVersion = 0;
    uint8_t minorVersion = 0;
    uint8_t heapSizes = 0;  // bit 0: #Strings indexes are 4 bytes wide, bit 1: #GUID, bit 2: #Blob
    uint64_t valid = 0;     // the tables present
    uint32_t rows[kMetadataTableBits] = {};
};
constexpr uint8_t kWideStringIndexes = 0x01;
constexpr uint8_t kWideGuidIndexes = 0x02;
constexpr uint8_t kWideBlobIndexes = 0x04;

struct AssemblyVersion {
    uint16_t major, minor, build, revision;
};

struct AssemblyRow {
    uint32_t hashAlgorithm = 0;
    AssemblyVersion version{};
    uint32_t flags = 0;
    std::string publicKey;  // the key's bytes; empty when the assembly has none
    std::string name;       // UTF-8 as stored
    std::string culture;    // empty for the neutral culture
};

struct ModuleRow {
    std::string name;
    bool hasMvid = false;
    uint8_t mvid[16] = {};  // as stored: Data1, Data2 and Data3 little-endian
};

constexpr uint32_t kAssemblyRefPublicKey = 0x0001;  // afPublicKey: the blob is a whole key, not its token

struct AssemblyRefRow {
    std::optional<ReadError> error;  // why the row cannot be read; the fields are then unset
    AssemblyVersion version{};
    uint32_t flags = 0;
    std::string publicKeyOrToken;
    std::string name;
    std::string culture;
};

struct ModuleRefRow {
    std::optional<ReadError> error;
    std::string name;
};

struct ManifestResourceRow {
    std::optional<ReadError> error;
    uint32_t offset = 0;
    uint32_t flags = 0;  // the low three bits: 1 public, 2 private
    std::string name;
    uint8_t implementationTable = 0;  // kFileTable, kAssemblyRefTable or kExportedTypeTable
    uint32_t implementationRow = 0;   // 0: the resource lies in this image
};

template <typename Row>
struct TableRows {
    std::vector<Row> rows;
    bool capped = false;  // the table holds more rows than are listed
};

struct DotnetImage {
    DotnetPart<IMAGE_COR20_HEADER> clrHeader;
    DotnetPart<MetadataRoot> metadata;
    DotnetPart<TableStreamHeader> tables;
    DotnetPart<AssemblyRow> assembly;
    DotnetPart<ModuleRow> module;
    DotnetPart<TableRows<AssemblyRefRow>> assemblyRefs;
    DotnetPart<TableRows<ModuleRefRow>> moduleRefs;
    DotnetPart<TableRows<ManifestResourceRow>> manifestResources;
};

// Real metadata holds five streams (#~, #Strings, #US, #GUID, #Blob), a few more at most; the walk
// lists this many and says when the root declares more.
constexpr uint32_t kMaximumMetadataStreams = 64;
// The lists written per image. Real assemblies reference a few dozen assemblies and native
// libraries and carry at most a few hundred resources; the caps bound what a crafted table makes
// one output line repeat (each row may carry names of up to kMaximumMetadataNameSize bytes).
constexpr uint32_t kMaximumAssemblyRefs = 1024;
constexpr uint32_t kMaximumModuleRefs = 1024;
constexpr uint32_t kMaximumManifestResources = 2048;
// Names in real metadata (assembly, module, file, culture and resource names) are a few hundred
// bytes at most; a longer one is not read.
constexpr uint32_t kMaximumMetadataNameSize = 1024;
// A public key blob is 16 bytes (the ECMA key) or the RSA key of a strong name: 160 bytes for
// 1,024 bits, 288 for 2,048, 544 for 4,096; 4,096 bytes hold a key of more than 30,000 bits, and
// a longer blob is not read.
constexpr uint32_t kMaximumPublicKeySize = 4096;

// Whether the image has a CLR header (data directory entry 14 with a non-zero address): whether it
// is a managed image.
bool HasClrHeader(const PeFile& pe);

// Reads the CLR header of a managed image and what hangs from it, each part as far as the parts
// it needs could be read.
void ReadDotnet(const PeFile& pe, DotnetImage& image);

}  // namespace vantor
