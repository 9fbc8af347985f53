// SPDX-License-Identifier: Apache-2.0
// The import directory reader: one ImportedDll per import descriptor, with the functions of its
// import lookup table, or of its import address table where the lookup table is missing or
// unusable. Once the directory itself is found, the reader is tolerant: trouble ends the table or
// the walk at hand and leaves a message in the error text, but what was read before it is kept
// and LoadImports still succeeds. It fails only when the descriptors ask for more DLLs or more
// functions in all than any image imports, so that a crafted directory cannot run it out of
// memory or time.
#include <cstring>

#include "pe/import_limits.h"
#include "pe/pe_file.h"

namespace vantor {
namespace {

constexpr char kFileNotOpen[] = "File handle is null. Can't load imports";
constexpr char kNoDirectoryEntry[] = "NumberOfRvaAndSizes is less than 2. There is no import table";
constexpr char kNoImportTable[] = "File has no import table";
constexpr char kDirectoryPassesEnd[] = "Import directory table passes end of file";
constexpr char kSeekDescriptorFailed[] = "Failed to seek import table file offset";
constexpr char kSeekDllNameFailed[] = "Failed to seek import dll name offset";
constexpr char kTooManyDlls[] = "Import directory lists more than %u DLLs";
constexpr char kTooManyFunctions[] = "Import directory lists more than %u functions";
constexpr char kSeekThunkFailed[] = "Failed to seek Imported Function Address Table File Offset";
constexpr char kSeekHintNameFailed[] = "Failed to seek Imported Function Address File Offset";
// What ends the import lookup table once a record is read, and the import address table.
constexpr char kLookupNameBeyondFile[] = "Function Address File Offset is greater than file size";
constexpr char kAddressTableBeyondFile[] = "Function Address Table File Offset is greater than file size";
constexpr char kFirstAddressZero[] = "Function address is zero. File may be corrupt";
constexpr char kAddressNameBeyondFile[] = "Function Address is greater than file size";

// A table's first thunk must start this far before the end of the file, whatever its width.
constexpr uint32_t kFirstThunkMargin = 4;

// How the reading of one thunk table ended.
enum class TableEnd {
    kEndOfTable,        // a zero thunk after the first, or the per-table limit
    kNoTable,           // the table's RVA is 0
    kTableBeyondFile,   // its first thunk does not start kFirstThunkMargin before the end of the file
    kFirstThunkZero,
    kNameBeyondFile,    // a hint/name entry at or past the end of the file
    kSeekThunkFailed,
    kSeekHintNameFailed,
    kDirectoryLimit,    // one more record would pass kMaximumImportedFunctions
};

struct TableRead {
    TableEnd end;
    uint32_t recordsRead;
};

// Reads the thunk table at tableRva into functions, one record per nonzero thunk, and says how it
// ended. recordBudget is what the directory's limit leaves for this table.
TableRead ReadThunkTable(const PeFile& pe, uint32_t tableRva, uint32_t recordBudget,
                         std::vector<ImportedFunction>& functions) {
    if (tableRva == 0) return {TableEnd::kNoTable, 0};
    const uint32_t tableOffset = pe.RvaToFileOffset(tableRva);
    // Only the first thunk's position is tested, with one margin for both widths; a thunk that
    // the end of the file cuts short is read below as a zero thunk.
    if (tableOffset >= pe.fileSize - kFirstThunkMargin) return {TableEnd::kTableBeyondFile, 0};

    const uint32_t thunkSize = pe.isPe32Plus ? sizeof(IMAGE_THUNK_DATA64) : sizeof(IMAGE_THUNK_DATA32);
    const uint64_t ordinalFlag = pe.isPe32Plus ? kOrdinalFlag64 : kOrdinalFlag32;
    for (uint32_t count = 0; count < kMaximumFunctionsPerTable; ++count) {
        // The high bytes of a 4-byte thunk stay zero. A thunk cut short by the end of the file
        // counts as a zero thunk.
        uint8_t thunkBytes[sizeof(uint64_t)] = {};
        uint64_t thunk = 0;
        const int32_t got = pe.ReadUpTo(tableOffset + count * thunkSize, thunkBytes, thunkSize);
        if (got == fileio::kSeekFailed) return {TableEnd::kSeekThunkFailed, count};
        if (got == static_cast<int32_t>(thunkSize)) std::memcpy(&thunk, thunkBytes, sizeof thunk);
        if (thunk == 0) return {count == 0 ? TableEnd::kFirstThunkZero : TableEnd::kEndOfTable, count};

        // Records start zero-filled: an import by name has ordinal 0, one by ordinal hint 0.
        ImportedFunction function = {};
        if ((thunk & ordinalFlag) != 0) {
            function.ordinal = static_cast<uint16_t>(thunk);
        } else {
            // The low 32 bits are the RVA of the hint/name entry; bits 32 to 62 of an 8-byte
            // thunk count only towards its being non-zero.
            const uint32_t nameOffset = pe.RvaToFileOffset(static_cast<uint32_t>(thunk));
            if (nameOffset >= pe.fileSize) return {TableEnd::kNameBeyondFile, count};
            // Two reads, the hint and then the name after it. Neither count is checked: bytes
            // the end of the file withholds stay zero, so an entry whose name comes out empty
            // shows as an import by ordinal 0.
            uint8_t hint[2] = {};
            if (pe.ReadUpTo(nameOffset, hint, sizeof hint) == fileio::kSeekFailed) {
                return {TableEnd::kSeekHintNameFailed, count};
            }
            function.hint = static_cast<uint32_t>(hint[0] | hint[1] << 8);
            pe.ReadUpTo(nameOffset + sizeof hint, function.name, sizeof function.name);
            function.name[sizeof function.name - 1] = '\0';  // a name filling the buffer is cut to 143
        }
        if (count == recordBudget) return {TableEnd::kDirectoryLimit, count};
        functions.push_back(function);
    }
    return {TableEnd::kEndOfTable, kMaximumFunctionsPerTable};
}

// Whether the import lookup table gives way to the import address table: only when trouble came
// before its first record, and the trouble is about the table itself, not a failed read.
bool FallsBackToAddressTable(const TableRead& lookup) {
    if (lookup.recordsRead != 0) return false;
    switch (lookup.end) {
        case TableEnd::kNoTable:
        case TableEnd::kTableBeyondFile:
        case TableEnd::kFirstThunkZero:
        case TableEnd::kNameBeyondFile:
            return true;
        default:
            return false;
    }
}

// The message a table's trouble leaves; nullptr for a table that ended without trouble, and for
// the lookup table's troubles that fall back instead (FallsBackToAddressTable).
const char* TroubleMessage(TableEnd end, bool addressTable) {
    switch (end) {
        case TableEnd::kTableBeyondFile: return addressTable ? kAddressTableBeyondFile : nullptr;
        case TableEnd::kFirstThunkZero: return addressTable ? kFirstAddressZero : nullptr;
        case TableEnd::kNameBeyondFile: return addressTable ? kAddressNameBeyondFile : kLookupNameBeyondFile;
        case TableEnd::kSeekThunkFailed: return kSeekThunkFailed;
        case TableEnd::kSeekHintNameFailed: return kSeekHintNameFailed;
        default: return nullptr;
    }
}

}  // namespace

bool PeFile::LoadImports() {
    if (!source) return Fail(ErrorCode::kUnreadable, kFileNotOpen);
    // A second call reads the directory afresh.
    importedDlls.clear();

    // The summary holds the directory entry as the header stores it, whatever the tests below
    // decide: even an entry past NumberOfRvaAndSizes, which GetDataDirectory calls absent.
    const IMAGE_DATA_DIRECTORY directory =
        WithOptionalHeader([](const auto& h) { return h.DataDirectory[kImportDirectoryEntry]; });
    importSize = directory.Size;
    importRva = directory.VirtualAddress;
    importFileOffset = RvaToFileOffset(importRva);

    if (!GetDataDirectory(kImportDirectoryEntry)) return Fail(ErrorCode::kAbsent, kNoDirectoryEntry);
    if (importRva == 0) return Fail(ErrorCode::kAbsent, kNoImportTable);
    if (!FileHolds(importFileOffset, importSize)) return Fail(ErrorCode::kOutsideFile, kDirectoryPassesEnd);

    uint32_t importedFunctionCount = 0;
    // One record serves every descriptor in turn: its function list is emptied, not released,
    // from one DLL to the next.
    ImportedDll dll = {};
    // The declared size bounds nothing: descriptors are read until one cannot be used. There is
    // no test for an all-zero descriptor; its zero Name ends the walk. The offset wraps at 2^32,
    // but a read beyond 2^31 has failed before.
    IMAGE_IMPORT_DESCRIPTOR descriptor = {};
    for (uint32_t offset = importFileOffset;; offset += sizeof descriptor) {
        const int32_t got = ReadUpTo(offset, &descriptor, sizeof descriptor);
        if (got == fileio::kSeekFailed) {
            Fail(ErrorCode::kUnreadable, kSeekDescriptorFailed);
            break;
        }
        if (got != static_cast<int32_t>(sizeof descriptor)) break;
        const uint32_t nameOffset = RvaToFileOffset(descriptor.Name);
        if (descriptor.Name == 0 || nameOffset >= fileSize || descriptor.FirstThunk == 0) break;
        // A name cut short by the end of the file is kept; the rest of the buffer stays zero.
        std::memset(dll.name, 0, sizeof dll.name);
        const int32_t nameRead = ReadUpTo(nameOffset, dll.name, sizeof dll.name);
        if (nameRead == fileio::kSeekFailed) {
            Fail(ErrorCode::kUnreadable, kSeekDllNameFailed);
            break;
        }
        if (nameRead < 0 || dll.name[0] == '\0') break;
        dll.name[sizeof dll.name - 1] = '\0';  // a name that fills the buffer is cut to 127 characters
        if (importedDlls.size() == kMaximumImportedDlls) return Fail(ErrorCode::kLimit, kTooManyDlls, kMaximumImportedDlls);

        // The import lookup table, or the import address table where the lookup table is missing
        // or unusable before its first record; the list is still empty then.
        const uint32_t budget = kMaximumImportedFunctions - importedFunctionCount;
        TableRead table = ReadThunkTable(*this, descriptor.OriginalFirstThunk, budget, dll.functions);
        bool addressTable = false;
        if (FallsBackToAddressTable(table)) {
            table = ReadThunkTable(*this, descriptor.FirstThunk, budget, dll.functions);
            addressTable = true;
        }
        if (table.end == TableEnd::kDirectoryLimit) return Fail(ErrorCode::kLimit, kTooManyFunctions, kMaximumImportedFunctions);
        // Trouble ends the table alone: the DLL keeps what was read before it.
        if (const char* message = TroubleMessage(table.end, addressTable)) Fail(ErrorCode::kMalformed, "%s", message);
        importedFunctionCount += table.recordsRead;
        importedDlls.push_back(dll);
        dll.functions.clear();
    }
    return true;
}

}  // namespace vantor
