// SPDX-License-Identifier: Apache-2.0
#include "json/import_tables_json.h"

#include <string>
#include <vector>

#include "json/json_report.h"
#include "json/md5.h"
#include "pe/bound_imports.h"
#include "pe/delay_imports.h"
#include "pe/import_hash.h"

namespace vantor {

namespace {

constexpr char kNoDigest[] = "The platform's MD5 failed";

void WriteLocation(const DirectoryLocation& location, ObjectWriter& member) {
    member.Member("size", location.size);
    member.Member("rva", location.rva);
    member.Member("file_offset", location.fileOffset);
}

// A DLL whose name or table could not be read shows its error in place of both.
Json DelayImportedDllJson(const DelayImportedDll& dll) {
    Json record = {{"attributes", dll.attributes}, {"time_date_stamp", dll.timeDateStamp}};
    if (dll.error != nullptr) {
        record["error"] = dll.error;
        return record;
    }
    record["name"] = BytesAsText(dll.name);
    record["name_rva"] = dll.nameRva;
    record["module_handle_rva"] = dll.moduleHandleRva;
    record["address_table_rva"] = dll.addressTableRva;
    record["name_table_rva"] = dll.nameTableRva;
    record["bound_table_rva"] = dll.boundTableRva;
    record["unload_table_rva"] = dll.unloadTableRva;
    Json functions = Json::array();
    for (const ImportedFunction& function : dll.functions) functions.push_back(ImportedFunctionJson(function));
    record["functions"] = std::move(functions);
    if (dll.cut != nullptr) record["cut"] = dll.cut;
    return record;
}

Json BoundModuleJson(const BoundModule& module) {
    Json record = {{"time_date_stamp", module.timeDateStamp}};
    if (module.error != nullptr) {
        record["error"] = module.error;
    } else {
        record["name"] = BytesAsText(module.name);
    }
    return record;
}

}  // namespace

Json ImportedFunctionJson(const ImportedFunction& function) {
    if (function.name[0] == '\0') return {{"ordinal", function.ordinal}};
    return {{"name", BytesAsText(function.name)}, {"hint", function.hint}};
}

void WriteDelayImports(const PeFile& pe, ObjectWriter& member) {
    DelayImportDirectory directory;
    if (!LoadDelayImports(pe, directory)) {
        member.Member("error", directory.error);
        return;
    }
    WriteLocation(directory.location, member);
    member.Array("dlls", directory.dlls, DelayImportedDllJson);
    if (directory.cut != nullptr) member.Member("cut", directory.cut);
}

void WriteBoundImports(const PeFile& pe, ObjectWriter& member) {
    BoundImportDirectory directory;
    if (!LoadBoundImports(pe, directory)) {
        member.Member("error", directory.error);
        return;
    }
    WriteLocation(directory.location, member);
    member.Array("dlls", directory.imports, [](const BoundImport& import) {
        Json record = BoundModuleJson(import.module);
        Json forwarders = Json::array();
        for (const BoundModule& forwarder : import.forwarders) forwarders.push_back(BoundModuleJson(forwarder));
        record["forwarders"] = std::move(forwarders);
        if (import.cut != nullptr) record["cut"] = import.cut;
        return record;
    });
    if (directory.cut != nullptr) member.Member("cut", directory.cut);
}

void WriteImportHash(PeFile& pe, ObjectWriter& member) {
    if (!pe.LoadImports()) {
        member.Member("error", BytesAsText(pe.GetErrorText()));
        return;
    }
    std::string text;
    const char* error = ImportHashText(pe.importedDlls, text);
    std::vector<ImportedDll>().swap(pe.importedDlls);
    if (error != nullptr) {
        member.Member("error", error);
        return;
    }
    const std::string digest = Md5Hex(text);
    if (digest.empty()) {
        member.Member("error", kNoDigest);
        return;
    }
    member.Member("md5", digest);
}

}  // namespace vantor
