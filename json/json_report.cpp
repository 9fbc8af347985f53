// SPDX-License-Identifier: Apache-2.0
#include "json/json_report.h"

#include <cstdint>
#include <new>

#include "json/image_facts_json.h"
#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

std::string ErrorText(const PeFile& pe) { return BytesAsText(pe.GetErrorText()); }

void WriteValidation(PeFile& pe, ObjectWriter& member) {
    const bool valid = pe.ValidPE();
    member.Member("valid", valid);
    if (!valid) member.Member("error", ErrorText(pe));
}

void WriteEntryPoint(const PeFile& pe, ObjectWriter& member) {
    member.Member("rva", pe.GetAddressOfEntryPoint());
    member.Member("file_offset", pe.GetEntryPointFileOffset());
}

Json ExportJson(const ExportedFunction& function) {
    Json record = {{"ordinal", function.ordinal}, {"rva", function.rva}, {"file_offset", function.fileOffset}};
    // A function exported by ordinal only has no name.
    if (function.name[0] != '\0') record["name"] = BytesAsText(function.name);
    if (function.forwardedDllName[0] != '\0' && function.forwardedFunctionName[0] != '\0') {
        record["forwarder"] = {{"dll", BytesAsText(function.forwardedDllName)},
                               {"function", BytesAsText(function.forwardedFunctionName)}};
    }
    return record;
}

void WriteExports(PeFile& pe, ObjectWriter& member) {
    if (!pe.LoadExports()) {
        member.Member("error", ErrorText(pe));
        return;
    }
    member.Member("size", pe.exportSize);
    member.Member("number_of_functions", pe.exportNumberOfFunctions);
    member.Member("number_of_names", pe.exportNumberOfNames);
    member.Member("rva", pe.exportRva);
    member.Member("file_offset", pe.exportFileOffset);
    member.Array("functions", pe.exportedFunctions, ExportJson);
    // Written: the list need not outlast this question.
    std::vector<ExportedFunction>().swap(pe.exportedFunctions);
}

// An empty name marks an import by ordinal.
Json ImportJson(const ImportedFunction& function) {
    if (function.name[0] == '\0') return {{"ordinal", function.ordinal}};
    return {{"name", BytesAsText(function.name)}, {"hint", function.hint}};
}

void WriteImports(PeFile& pe, ObjectWriter& member) {
    if (!pe.LoadImports()) {
        member.Member("error", ErrorText(pe));
        return;
    }
    member.Member("size", pe.importSize);
    member.Member("rva", pe.importRva);
    member.Member("file_offset", pe.importFileOffset);
    member.Array("dlls", pe.importedDlls, [](const ImportedDll& dll) {
        Json functions = Json::array();
        for (const ImportedFunction& function : dll.functions) functions.push_back(ImportJson(function));
        return Json{{"name", BytesAsText(dll.name)}, {"functions", std::move(functions)}};
    });
    std::vector<ImportedDll>().swap(pe.importedDlls);
}

// The members of one file's object; returns whether the file loaded.
bool WriteMembers(const PathChar* fileName, const std::string& fileNameText, ObjectWriter& object) {
    object.Member("file", fileNameText);
    PeFile pe;
    bool loaded = false;
    try {
        loaded = pe.LoadFile(fileName);
    } catch (const std::bad_alloc&) {
        object.Member("error", ObjectWriter::kOutOfMemory);
        return false;
    }
    if (!loaded) {
        object.Member("error", ErrorText(pe));
        return false;
    }
    object.Member("size", pe.fileSize);
    object.Member("kind", pe.isPe32Plus ? "PE32+" : "PE32");
    object.ObjectOrError("validation", [&](ObjectWriter& member) { WriteValidation(pe, member); });
    object.ObjectOrError("entry_point", [&](ObjectWriter& member) { WriteEntryPoint(pe, member); });
    object.ObjectOrError("exports", [&](ObjectWriter& member) { WriteExports(pe, member); });
    object.ObjectOrError("imports", [&](ObjectWriter& member) { WriteImports(pe, member); });
    WriteImageFacts(pe, object);
    return true;
}

}  // namespace

std::string BytesAsText(const char* bytes) {
    std::string text;
    for (const char* at = bytes; *at != '\0'; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // The two-byte UTF-8 form of U+0080..U+00FF.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

FileDescription DescribeFile(const PathChar* fileName, const std::string& fileNameText) {
    FileDescription description;
    ObjectWriter object(description.json);
    description.loaded = WriteMembers(fileName, fileNameText, object);
    object.End();
    return description;
}

}  // namespace vantor
