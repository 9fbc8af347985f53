// SPDX-License-Identifier: Apache-2.0
// The export directory reader. The whole directory range comes in with one positioned read;
// every table and string is then found inside those bytes through a bounded view, so that no
// value taken from the directory can lead a read outside them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "pe/byte_view.h"
#include "pe/forwarder_splitter.h"
#include "pe/memory_hint.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

constexpr char kFileNotOpen[] = "File handle is null. Can't load exports";
constexpr char kNoDirectoryEntry[] = "NumberOfRvaAndSizes is less than 1. There is no export table";
constexpr char kNoDirectory[] = "File has no export directory";
constexpr char kDirectoryNotInFile[] = "Export Directory is not in file. File has no export directory";
constexpr char kSeekDirectoryFailed[] = "Failed to seek Export File Offset";
constexpr char kReadDirectoryFailed[] = "Failed to read Export Directory Section";
constexpr char kDirectoryShorterThanHeader[] = "Export directory size is less than the 40 bytes of its header";
constexpr char kFunctionsPassEnd[] = "Export directory address of functions table passes end of export section";
constexpr char kFunctionsStartBefore[] = "Export directory address of functions table starts before export section";
constexpr char kTooManyFunctions[] = "Export directory lists more than %u functions";
constexpr char kNameMapNotAllocated[] = "Unable to allocate memory for exported functions";
constexpr char kNoForwardedDll[] = "Unable to get forwarded DLL name";
constexpr char kNoForwardedFunction[] = "Unable to get forwarded function name";

constexpr uint32_t kDirectoryHeaderSize = sizeof(IMAGE_EXPORT_DIRECTORY);
// The ordinal table holds 16-bit indices, so a name can reach only the first 65,536 entries of
// the export address table, as an import by ordinal can reach only 16-bit ordinals: no DLL has
// more exports that a program could use. A record takes 432 bytes for the 4 of its entry, so the
// list is bounded at four times that many records (about 108 MiB), whatever the directory's size.
constexpr uint32_t kNameableFunctions = 65536;
constexpr uint32_t kMaximumExportedFunctions = 4 * kNameableFunctions;

// The directory's three tables, as views into its bytes. Buffer positions are 32-bit
// differences; a table outside the buffer is an empty view.
struct ExportTables {
    ByteView functions;
    ByteView namePointers;
    ByteView nameOrdinals;
};

ExportTables FindTables(ByteView directory, const IMAGE_EXPORT_DIRECTORY& header, uint32_t directoryRva) {
    return {directory.From(header.AddressOfFunctions - directoryRva),
            directory.From(header.AddressOfNames - directoryRva),
            directory.From(header.AddressOfNameOrdinals - directoryRva)};
}

// The non-zero entries of the address table: one record each.
uint32_t CountRecords(ByteView functions, uint32_t numberOfFunctions) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < numberOfFunctions; ++i) count += functions.U32At(4 * i) != 0 ? 1 : 0;
    return count;
}

// Which name, if any, an export address table entry takes.
struct NameMapEntry {
    uint32_t nameIndex;  // index into the name pointer and ordinal tables
    bool hasName;
};

// One entry per function that an ordinal can name (mappedFunctions of them); nullptr when the
// memory cannot be had. Only the names whose pointer and ordinal both lie in the buffer are
// mapped, and an ordinal that names no function is ignored; the index is 32 bits wide, so that a
// directory with more than 65535 names has all of them mapped. A later name for the same function
// replaces an earlier one.
std::unique_ptr<NameMapEntry[]> MapNames(const ExportTables& tables, uint32_t numberOfNames,
                                         uint32_t mappedFunctions) {
    std::unique_ptr<NameMapEntry[]> nameMap(new (std::nothrow) NameMapEntry[mappedFunctions]());
    if (!nameMap) return nullptr;
    const uint32_t readableNames = std::min({numberOfNames, tables.namePointers.size / 4, tables.nameOrdinals.size / 2});
    for (uint32_t nameIndex = 0; nameIndex < readableNames; ++nameIndex) {
        const uint16_t function = tables.nameOrdinals.U16At(2 * nameIndex);
        if (function < mappedFunctions) nameMap[function] = {nameIndex, true};
    }
    return nameMap;
}

}  // namespace

bool PeFile::LoadExports() {
    if (!source) return Fail(ErrorCode::kUnreadable, kFileNotOpen);
    // A second call reads the directory afresh.
    exportedFunctions.clear();

    // The directory entry, and the directory's bytes.
    const std::optional<IMAGE_DATA_DIRECTORY> entry = GetDataDirectory(kExportDirectoryEntry);
    if (!entry) return Fail(ErrorCode::kAbsent, kNoDirectoryEntry);
    const uint32_t directoryRva = entry->VirtualAddress;
    const uint32_t directorySize = entry->Size;
    if (directoryRva == 0 || directorySize == 0) return Fail(ErrorCode::kAbsent, kNoDirectory);
    const uint32_t directoryOffset = RvaToFileOffset(directoryRva);
    if (!FileHolds(directoryOffset, kDirectoryHeaderSize)) return Fail(ErrorCode::kOutsideFile, kDirectoryNotInFile);
    // No read returns more than the file holds from the offset on: a larger Size is refused with
    // the read's own answer before anything of that size is allocated.
    if (!FileHolds(directoryOffset, directorySize)) return Fail(ErrorCode::kOutsideFile, kReadDirectoryFailed);
    std::vector<uint8_t> buffer(directorySize);
    const int32_t got = ReadUpTo(directoryOffset, buffer.data(), directorySize);
    if (got == fileio::kSeekFailed) return Fail(ErrorCode::kUnreadable, kSeekDirectoryFailed);
    if (got != static_cast<int32_t>(directorySize)) return Fail(ErrorCode::kUnreadable, kReadDirectoryFailed);
    const ByteView directory{buffer.data(), directorySize};

    // The header, and the address table wholly inside the range. The range ends at a 32-bit sum
    // that may wrap; the table's end is taken in 64 bits so that it cannot.
    if (directorySize < kDirectoryHeaderSize) return Fail(ErrorCode::kMalformed, kDirectoryShorterThanHeader);
    std::memcpy(&exportDirectory, buffer.data(), sizeof exportDirectory);
    const IMAGE_EXPORT_DIRECTORY& header = exportDirectory;
    const uint32_t directoryEnd = directoryRva + directorySize;
    const uint64_t functionsEnd = uint64_t{header.AddressOfFunctions} + 4 * uint64_t{header.NumberOfFunctions};
    if (functionsEnd > directoryEnd) return Fail(ErrorCode::kMalformed, kFunctionsPassEnd);
    if (header.AddressOfFunctions < directoryRva) return Fail(ErrorCode::kMalformed, kFunctionsStartBefore);
    const ExportTables tables = FindTables(directory, header, directoryRva);

    // The records, counted before anything is allocated for them, and the names they take. Only
    // the entries that an ordinal can name need a place in the map.
    const uint32_t recordCount = CountRecords(tables.functions, header.NumberOfFunctions);
    if (recordCount > kMaximumExportedFunctions) return Fail(ErrorCode::kLimit, kTooManyFunctions, kMaximumExportedFunctions);
    const uint32_t mappedFunctions = std::min(header.NumberOfFunctions, kNameableFunctions);
    const std::unique_ptr<NameMapEntry[]> nameMap = MapNames(tables, header.NumberOfNames, mappedFunctions);
    if (!nameMap) return Fail(ErrorCode::kOutOfMemory, kNameMapNotAllocated);

    // One record per used entry, reserved at once: growing by doubling would hold up to three
    // times the records' size at its peak. Records are large (432 bytes) and each is written
    // once, so a long list would spend most of its time in page faults, one per 4 KiB (100,000
    // records: 0.445 s without the hint, 0.117 s with it; bench/README.md).
    exportedFunctions.reserve(recordCount);
    PreferHugePages(exportedFunctions.data(), exportedFunctions.capacity() * sizeof(ExportedFunction));
    ForwarderSplitter forwarders(directory);
    for (uint32_t i = 0; i < header.NumberOfFunctions; ++i) {
        const uint32_t rva = tables.functions.U32At(4 * i);
        if (rva == 0) continue;  // an unused ordinal
        ExportedFunction record = {};
        record.rva = rva;
        record.fileOffset = RvaToFileOffset(rva);
        // A forwarder's entry points at its string inside the directory range (end excluded).
        if (directoryRva <= rva && rva < directoryEnd) {
            const ForwarderSplitter::Parts parts = forwarders.Split(rva - directoryRva);
            if (parts.dll.size == 0) return Fail(ErrorCode::kMalformed, kNoForwardedDll);
            parts.dll.CopyString(0, record.forwardedDllName);
            if (parts.function.size == 0) return Fail(ErrorCode::kMalformed, kNoForwardedFunction);
            parts.function.CopyString(0, record.forwardedFunctionName);
        }
        record.ordinal = header.Base + i;  // wraps at 2^32
        if (i < mappedFunctions && nameMap[i].hasName) {
            // A name outside the buffer leaves the function without one.
            const uint32_t nameRva = tables.namePointers.U32At(4 * nameMap[i].nameIndex);
            directory.CopyString(nameRva - directoryRva, record.name);
        }
        exportedFunctions.push_back(record);
    }

    exportSize = directorySize;
    exportFileOffset = directoryOffset;
    exportRva = directoryRva;
    exportNumberOfFunctions = header.NumberOfFunctions;
    exportNumberOfNames = header.NumberOfNames;
    return true;
}

}  // namespace vantor
