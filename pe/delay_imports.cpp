// SPDX-License-Identifier: Apache-2.0
// The delay-load import reader. Descriptors are read from the directory's file offset until one
// whose DllNameRVA is 0 (the all-zero descriptor that ends the list has one), or until the end of
// the file cuts one short; the declared size bounds nothing, as in the import directory. Each
// function list comes from the import name table alone: the delay-load address table holds the
// addresses of the loader's stubs, not names. The limits are those of the import directory, and a
// list they cut says so.
#include "pe/delay_imports.h"

#include <cstring>

#include "pe/file_reads.h"
#include "pe/import_limits.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

constexpr char kNoDirectoryEntry[] = "NumberOfRvaAndSizes is less than 14. There is no delay-load import table";
constexpr char kNoDelayImportTable[] = "File has no delay-load import table";
constexpr char kDirectoryPassesEnd[] = "Delay-load import directory passes end of file";
constexpr char kDllNameBeyondFile[] = "DLL name offset is greater than file size";
constexpr char kNoNameTable[] = "The descriptor has no import name table";
constexpr char kNameTableBeyondFile[] = "Import name table offset is greater than file size";
constexpr char kHintNameBeyondFile[] = "A hint/name entry offset is greater than file size";
constexpr char kTooManyFunctionsInTable[] = "The import name table lists more than 65536 functions";
constexpr char kTooManyFunctions[] = "The descriptors list more than 262144 functions in all";
constexpr char kTooManyDlls[] = "The directory lists more than 65536 DLLs";
static_assert(kMaximumFunctionsPerTable == 65536 && kMaximumImportedFunctions == 262144 &&
                  kMaximumImportedDlls == 65536,
              "the messages name the limits");

// Turns a descriptor's address into an RVA: the old form holds virtual addresses, from which the
// image base is subtracted. 0 means no address in either form. An old-form address below the image
// base is no virtual address of the image: linkers that wrote such descriptors put RVAs there, and
// the images run, so it is taken as the RVA it is (pefile reads it so too).
uint32_t ToRva(uint32_t address, bool rvaBased, uint64_t imageBase) {
    if (rvaBased || address < imageBase) return address;
    return static_cast<uint32_t>(address - imageBase);  // less than 2^32: the address has 32 bits
}

// What the walk has read in all, against the limits.
struct WalkTotals {
    uint32_t functions = 0;
    const char* cut = nullptr;  // set when a limit ends the walk
};

// Reads the import name table into dll.functions; returns the error that makes the table
// unreadable, or nullptr.
const char* ReadNameTable(const PeFile& pe, bool rvaBased, uint64_t imageBase, DelayImportedDll& dll,
                          WalkTotals& totals) {
    if (dll.nameTableRva == 0) return kNoNameTable;
    const uint32_t tableOffset = pe.RvaToFileOffset(dll.nameTableRva);
    if (tableOffset >= pe.fileSize) return kNameTableBeyondFile;

    const uint32_t thunkSize = pe.isPe32Plus ? sizeof(IMAGE_THUNK_DATA64) : sizeof(IMAGE_THUNK_DATA32);
    const uint64_t ordinalFlag = pe.isPe32Plus ? kOrdinalFlag64 : kOrdinalFlag32;
    // One thunk past the limit is read, to tell a table the limit cuts from one it ends. The
    // offsets do not wrap: tableOffset is below 2^31 and the table spans less than 2^20 bytes.
    for (uint32_t count = 0; count <= kMaximumFunctionsPerTable; ++count) {
        // A thunk that the end of the file cuts short counts as the zero thunk that ends the table.
        uint64_t thunk = 0;
        if (!pe.ReadAt(tableOffset + count * thunkSize, &thunk, thunkSize)) thunk = 0;
        if (thunk == 0) return nullptr;
        if (count == kMaximumFunctionsPerTable) {
            dll.cut = kTooManyFunctionsInTable;
            return nullptr;
        }
        if (totals.functions == kMaximumImportedFunctions) {
            dll.cut = totals.cut = kTooManyFunctions;
            return nullptr;
        }

        ImportedFunction function = {};
        if ((thunk & ordinalFlag) != 0) {
            function.ordinal = static_cast<uint16_t>(thunk);
        } else {
            // The low 32 bits address the hint/name entry; in the old form they are a virtual address.
            const uint32_t entryRva = ToRva(static_cast<uint32_t>(thunk), rvaBased, imageBase);
            const uint32_t entryOffset = pe.RvaToFileOffset(entryRva);
            if (entryOffset >= pe.fileSize) return kHintNameBeyondFile;
            // As in the import directory: bytes the end of the file withholds stay zero, and an
            // entry whose name comes out empty shows as an import by ordinal 0.
            uint8_t hint[2] = {};
            ReadWhatTheFileHolds(pe, entryOffset, hint, sizeof hint);
            function.hint = static_cast<uint32_t>(hint[0] | hint[1] << 8);
            ReadName(pe, entryOffset + sizeof hint, function.name);
        }
        dll.functions.push_back(function);
        ++totals.functions;
    }
    return nullptr;  // not reached: the loop returns at the thunk past the limit
}

// Fills dll from its descriptor: the addresses as RVAs, the name and the functions, or the error.
void ReadDescriptor(const PeFile& pe, const IMAGE_DELAYLOAD_DESCRIPTOR& descriptor, DelayImportedDll& dll,
                    WalkTotals& totals) {
    dll.attributes = descriptor.Attributes;
    dll.timeDateStamp = descriptor.TimeDateStamp;
    const bool rvaBased = (descriptor.Attributes & kDelayAttributeRvaBased) != 0;
    const uint64_t imageBase = pe.GetImageBase();
    const struct {
        uint32_t address;
        uint32_t DelayImportedDll::*rva;
    } fields[] = {
        {descriptor.DllNameRVA, &DelayImportedDll::nameRva},
        {descriptor.ModuleHandleRVA, &DelayImportedDll::moduleHandleRva},
        {descriptor.ImportAddressTableRVA, &DelayImportedDll::addressTableRva},
        {descriptor.ImportNameTableRVA, &DelayImportedDll::nameTableRva},
        {descriptor.BoundImportAddressTableRVA, &DelayImportedDll::boundTableRva},
        {descriptor.UnloadInformationTableRVA, &DelayImportedDll::unloadTableRva},
    };
    for (const auto& field : fields) dll.*field.rva = ToRva(field.address, rvaBased, imageBase);
    if (!ReadName(pe, pe.RvaToFileOffset(dll.nameRva), dll.name)) {
        dll.error = kDllNameBeyondFile;
        dll.errorCode = ErrorCode::kOutsideFile;
        return;
    }
    dll.error = ReadNameTable(pe, rvaBased, imageBase, dll, totals);
    if (dll.error != nullptr) {
        // What lies past the end of the file is missing from it; the rest breaks the format.
        dll.errorCode = dll.error == kNameTableBeyondFile || dll.error == kHintNameBeyondFile ? ErrorCode::kOutsideFile
                                                                                            : ErrorCode::kMalformed;
        // The DLL's answer is its error alone.
        std::memset(dll.name, 0, sizeof dll.name);
        dll.functions.clear();
    }
}

}  // namespace

bool LoadDelayImports(const PeFile& pe, DelayImportDirectory& directory) {
    directory = {};
    directory.error = LocateDirectory(
        pe, kDelayImportDirectoryEntry, {kNoDirectoryEntry, kNoDelayImportTable, kDirectoryPassesEnd}, directory.location,
        directory.errorCode);
    if (directory.error != nullptr) return false;

    WalkTotals totals;
    // The offset does not wrap: the walk ends at the first read past the end of the file, which
    // lies below 2^31.
    for (uint32_t offset = directory.location.fileOffset; totals.cut == nullptr; offset += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
        IMAGE_DELAYLOAD_DESCRIPTOR descriptor;
        if (!pe.ReadAt(offset, &descriptor, sizeof descriptor) || descriptor.DllNameRVA == 0) break;
        if (directory.dlls.size() == kMaximumImportedDlls) {
            directory.cut = kTooManyDlls;
            break;
        }
        DelayImportedDll dll = {};
        ReadDescriptor(pe, descriptor, dll, totals);
        directory.dlls.push_back(std::move(dll));
    }
    if (totals.cut != nullptr) directory.cut = totals.cut;
    return true;
}

}  // namespace vantor
