// SPDX-License-Identifier: Apache-2.0
#include "json/import_tables_json.h"

#include <string>
#include <vector>

#include "digest/digest.h"
#include "json/json_report.h"
#include "pe/bound_imports.h"
#include "pe/delay_imports.h"
#include "pe/import_hash.h"

namespace vantor {

namespace {

constexpr char kNoDigest[] = "The platform's MD5 failed";

// Writes the size, RVA and file offset of a directory; both the delay-import and the bound-import
// objects begin with these three members.
void WriteLocation(const DirectoryLocation& location, ObjectWriter& member) {
    member.Member("size", location.size);
    member.Member("rva", location.rva);
    member.Member("file_offset", location.fileOffset);
}

// The output budgets of the two lists (ObjectWriter::Objects): an image delay-loads a few DLLs and
// is bound against a few tens, some kilobytes; a crafted file can name one string of control
// bytes from every entry of a shared table, or from every forwarder reference (hundreds of MB).
constexpr uint64_t kDelayImportsBudget = uint64_t{4} << 20;
constexpr uint64_t kBoundImportsBudget = uint64_t{1} << 20;

// A DLL whose name or table could not be read shows its error in place of both.
void WriteDelayImportedDll(const DelayImportedDll& dll, ObjectWriter& record) {
    // The attributes and time stamp are written even for a DLL whose entry failed, since they come
    // before the error check.
    record.Member("attributes", dll.attributes);
    record.Member("time_date_stamp", dll.timeDateStamp);
    if (dll.error != nullptr) {
        record.Error(dll.errorCode, dll.error);
        return;
    }
    record.Member("name", FileBytes(dll.name));
    record.Member("name_rva", dll.nameRva);
    record.Member("module_handle_rva", dll.moduleHandleRva);
    record.Member("address_table_rva", dll.addressTableRva);
    record.Member("name_table_rva", dll.nameTableRva);
    record.Member("bound_table_rva", dll.boundTableRva);
    record.Member("unload_table_rva", dll.unloadTableRva);
    // The functions list is written with no budget of its own; whether it came out whole is passed
    // to Cut with the delay-imports budget and the loader's own cut flag for this DLL.
    const bool whole = record.Objects("functions", dll.functions, WriteImportedFunction);
    record.Cut(whole, kDelayImportsBudget, dll.cut);
}

void WriteBoundModule(const BoundModule& module, ObjectWriter& record) {
    record.Member("time_date_stamp", module.timeDateStamp);
    if (module.error != nullptr) {
        record.Error(module.errorCode, module.error);
    } else {
        record.Member("name", FileBytes(module.name));
    }
}

}  // namespace

void WriteImportedFunction(const ImportedFunction& function, ObjectWriter& record) {
    // An empty name marks an import by ordinal, so such a record holds only the ordinal; a named
    // import writes its name and hint and no ordinal.
    if (function.name[0] == '\0') {
        record.Member("ordinal", function.ordinal);
        return;
    }
    record.Member("name", FileBytes(function.name));
    record.Member("hint", function.hint);
}

void WriteDelayImports(const PeFile& pe, ObjectWriter& member) {
    DelayImportDirectory directory;
    // When the directory cannot be loaded, its error code and text are the only members of the
    // object.
    if (!LoadDelayImports(pe, directory)) {
        member.Error(directory.errorCode, directory.error);
        return;
    }
    WriteLocation(directory.location, member);
    // The DLL list is capped at kDelayImportsBudget; `whole` says whether every DLL fit, and Cut
    // records that together with the directory's own cut flag.
    const bool whole = member.Objects("dlls", directory.dlls, WriteDelayImportedDll, kDelayImportsBudget);
    member.Cut(whole, kDelayImportsBudget, directory.cut);
}

void WriteBoundImports(const PeFile& pe, ObjectWriter& member) {
    BoundImportDirectory directory;
    if (!LoadBoundImports(pe, directory)) {
        member.Error(directory.errorCode, directory.error);
        return;
    }
    WriteLocation(directory.location, member);
    const bool whole = member.Objects(
        "dlls", directory.imports,
        [](const BoundImport& import, ObjectWriter& record) {
            WriteBoundModule(import.module, record);
            const bool forwardersWhole = record.Objects("forwarders", import.forwarders, WriteBoundModule);
            record.Cut(forwardersWhole, kBoundImportsBudget, import.cut);
        },
        kBoundImportsBudget);
    member.Cut(whole, kBoundImportsBudget, directory.cut);
}

void WriteImportHash(PeFile& pe, ObjectWriter& member) {
    // LoadImports fills pe.importedDlls, the list the hash is computed from, so it must succeed
    // first.
    if (!pe.LoadImports()) {
        member.Error(pe.GetErrorCode(), BytesAsText(pe.GetErrorText()));
        return;
    }
    Digest md5(DigestAlgorithm::kMd5);
    ErrorCode code;
    // ImportHashText passes the hash text to the lambda piece by piece, and each piece is fed into
    // MD5 as it arrives.
    const char* error = ImportHashText(
        pe.importedDlls,
        [&](const std::string& piece) { md5.Update(reinterpret_cast<const uint8_t*>(piece.data()), piece.size()); },
        code);
    // Swapping with an empty vector releases the list's storage; it runs before the error check so
    // the memory is freed on both paths.
    std::vector<ImportedDll>().swap(pe.importedDlls);
    if (error != nullptr) {
        member.Error(code, error);
        return;
    }
    const std::string digest = md5.FinishHex();
    // An empty hex string is taken to mean the platform's MD5 failed, and it is reported as
    // unsupported.
    if (digest.empty()) {
        member.Error(ErrorCode::kUnsupported, kNoDigest);
        return;
    }
    member.Member("md5", digest);
}

}  // namespace vantor
