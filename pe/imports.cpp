// SPDX-License-Identifier: Apache-2.0
// The import directory reader: one ImportedDll per import descriptor, with the functions of its
// import lookup table, or of its import address table where the lookup table is missing or
// unusable. Once the directory itself is found, the reader is tolerant: trouble ends the table or
// the walk at hand and leaves a message in the error text, but what was read before it is kept
// and LoadImports still succeeds. It fails only when the descriptors ask for more DLLs or more
// functions in all than any image imports, so that a crafted directory cannot run it out of
// memory or time.
#include <cstring>

#include "pe/pe_file.h"

namespace vantor {

// Where the import lookup table and the import address table are read differently. Trouble met
// before the first record makes the lookup table give way to the address table; the address
// table, the last resort, ends with a message instead.
struct ImportTableRules {
    uint32_t IMAGE_IMPORT_DESCRIPTOR::*tableRva;
    bool fallsBackToAddressTable;
    // The messages of a table that does not fall back.
    const char* tableBeyondFile;
    const char* firstThunkZero;
    const char* nameBeyondFile;  // a hint/name entry at or past the end of the file
};

namespace {

constexpr char kLookupNameBeyondFile[] = "Function Address File Offset is greater than file size";
constexpr char kAddressTableBeyondFile[] = "Function Address Table File Offset is greater than file size";
constexpr char kFirstAddressZero[] = "Function address is zero. File may be corrupt";
constexpr char kAddressNameBeyondFile[] = "Function Address is greater than file size";

constexpr ImportTableRules kLookupTable = {
    &IMAGE_IMPORT_DESCRIPTOR::OriginalFirstThunk, true, nullptr, nullptr, kLookupNameBeyondFile};

constexpr ImportTableRules kAddressTable = {
    &IMAGE_IMPORT_DESCRIPTOR::FirstThunk, false, kAddressTableBeyondFile, kFirstAddressZero, kAddressNameBeyondFile};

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

// A table's first thunk must start this far before the end of the file, whatever its width.
constexpr uint32_t kFirstThunkMargin = 4;
constexpr uint32_t kMaximumFunctionsPerTable = 65536;
// Descriptors may share one table, so the per-table limit alone bounds nothing: a file of 1 MiB
// holds some 50,000 descriptors that each list the same 65,536 functions again. Four full tables
// in all is far more than any image imports (a large program imports a few thousand functions),
// and keeps the list under 40 MiB and a run to seconds.
constexpr uint32_t kMaximumImportedFunctions = 4 * kMaximumFunctionsPerTable;
// Programs import from tens of DLLs, a few hundred at most; a descriptor costs 20 bytes of the file
// but a 152-byte record, so the list of DLLs is bounded too (at some 10 MiB) rather than by the
// file's length alone.
constexpr uint32_t kMaximumImportedDlls = 65536;

}  // namespace

bool PeFile::LoadImports() {
    if (fileHandle == fileio::kNoFile) return Fail(kFileNotOpen);
    // A second call reads the directory afresh.
    importedDlls.clear();
    importedFunctionCount = 0;

    // The summary holds the directory entry as the header stores it, whatever the tests below
    // decide: even an entry past NumberOfRvaAndSizes, which GetDataDirectory calls absent.
    const IMAGE_DATA_DIRECTORY directory =
        WithOptionalHeader([](const auto& h) { return h.DataDirectory[kImportDirectoryEntry]; });
    importSize = directory.Size;
    importRva = directory.VirtualAddress;
    importFileOffset = RvaToFileOffset(importRva);

    if (!GetDataDirectory(kImportDirectoryEntry)) return Fail(kNoDirectoryEntry);
    if (importRva == 0) return Fail(kNoImportTable);
    if (!FileHolds(importFileOffset, importSize)) return Fail(kDirectoryPassesEnd);

    // One record serves every descriptor in turn: its function list is emptied, not released,
    // from one DLL to the next.
    ImportedDll dll = {};
    // The declared size bounds nothing: descriptors are read until one cannot be used. There is
    // no test for an all-zero descriptor; its zero Name ends the walk. The offset wraps at 2^32,
    // but a read beyond 2^31 has failed before.
    for (uint32_t offset = importFileOffset;; offset += sizeof importDescriptor) {
        const int32_t got = fileio::ReadAt(fileHandle, offset, &importDescriptor, sizeof importDescriptor);
        if (got == fileio::kSeekFailed) {
            Fail(kSeekDescriptorFailed);
            break;
        }
        if (got != static_cast<int32_t>(sizeof importDescriptor)) break;
        const uint32_t nameOffset = RvaToFileOffset(importDescriptor.Name);
        if (importDescriptor.Name == 0 || nameOffset >= fileSize || importDescriptor.FirstThunk == 0) break;
        // A name cut short by the end of the file is kept; the rest of the buffer stays zero.
        std::memset(dll.name, 0, sizeof dll.name);
        const int32_t nameRead = fileio::ReadAt(fileHandle, nameOffset, dll.name, sizeof dll.name);
        if (nameRead == fileio::kSeekFailed) {
            Fail(kSeekDllNameFailed);
            break;
        }
        if (nameRead < 0 || dll.name[0] == '\0') break;
        dll.name[sizeof dll.name - 1] = '\0';  // a name that fills the buffer is cut to 127 characters

        if (importedDlls.size() == kMaximumImportedDlls) return Fail(kTooManyDlls, kMaximumImportedDlls);
        if (!ReadImportLookupTable(dll.functions)) return false;
        importedDlls.push_back(dll);
        dll.functions.clear();
    }
    return true;
}

bool PeFile::ReadImportLookupTable(std::vector<ImportedFunction>& functions) {
    return ReadImportTable(functions, kLookupTable);
}

bool PeFile::ReadImportAddressTable(std::vector<ImportedFunction>& functions) {
    return ReadImportTable(functions, kAddressTable);
}

bool PeFile::ReadImportTable(std::vector<ImportedFunction>& functions, const ImportTableRules& rules) {
    // Trouble that ends the table. Before the first record the lookup table hands over to the
    // address table instead, which so starts on an empty list.
    const auto endTable = [&](uint32_t recordsRead, const char* message) {
        if (recordsRead == 0 && rules.fallsBackToAddressTable) return ReadImportAddressTable(functions);
        if (message != nullptr) Fail("%s", message);
        return true;
    };

    const uint32_t tableRva = importDescriptor.*rules.tableRva;
    const uint32_t tableOffset = RvaToFileOffset(tableRva);
    if (tableRva == 0) return endTable(0, nullptr);
    // Only the first thunk's position is tested, with one margin for both widths; a thunk that
    // the end of the file cuts short is read below as a zero thunk.
    if (tableOffset >= fileSize - kFirstThunkMargin) return endTable(0, rules.tableBeyondFile);

    const uint32_t thunkSize = isPe32Plus ? sizeof(IMAGE_THUNK_DATA64) : sizeof(IMAGE_THUNK_DATA32);
    const uint64_t ordinalFlag = isPe32Plus ? kOrdinalFlag64 : kOrdinalFlag32;
    for (uint32_t count = 0; count < kMaximumFunctionsPerTable; ++count) {
        // The high bytes of a 4-byte thunk stay zero. A thunk cut short by the end of the file
        // counts as a zero thunk.
        uint8_t thunkBytes[sizeof(uint64_t)] = {};
        uint64_t thunk = 0;
        const int32_t got = fileio::ReadAt(fileHandle, tableOffset + count * thunkSize, thunkBytes, thunkSize);
        if (got == fileio::kSeekFailed) {
            Fail(kSeekThunkFailed);
            return true;
        }
        if (got == static_cast<int32_t>(thunkSize)) std::memcpy(&thunk, thunkBytes, sizeof thunk);
        if (thunk == 0) {
            // A zero thunk after the first one is the end of the table.
            return count == 0 ? endTable(0, rules.firstThunkZero) : true;
        }

        // Records start zero-filled: an import by name has ordinal 0, one by ordinal hint 0.
        ImportedFunction function = {};
        if ((thunk & ordinalFlag) != 0) {
            function.ordinal = static_cast<uint16_t>(thunk);
        } else {
            // The low 32 bits are the RVA of the hint/name entry; bits 32 to 62 of an 8-byte
            // thunk count only towards its being non-zero.
            const uint32_t nameOffset = RvaToFileOffset(static_cast<uint32_t>(thunk));
            if (nameOffset >= fileSize) return endTable(count, rules.nameBeyondFile);
            // Two reads, the hint and then the name after it. Neither count is checked: bytes
            // the end of the file withholds stay zero, so an entry whose name comes out empty
            // shows as an import by ordinal 0.
            uint8_t hint[2] = {};
            if (fileio::ReadAt(fileHandle, nameOffset, hint, sizeof hint) == fileio::kSeekFailed) {
                Fail(kSeekHintNameFailed);
                return true;
            }
            function.hint = static_cast<uint32_t>(hint[0] | hint[1] << 8);
            fileio::ReadAt(fileHandle, nameOffset + sizeof hint, function.name, sizeof function.name);
            function.name[sizeof function.name - 1] = '\0';  // a name filling the buffer is cut to 143
        }
        if (importedFunctionCount == kMaximumImportedFunctions)
            return Fail(kTooManyFunctions, kMaximumImportedFunctions);
        functions.push_back(function);
        ++importedFunctionCount;
    }
    return true;
}

}  // namespace vantor
