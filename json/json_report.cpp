// SPDX-License-Identifier: Apache-2.0
#include "json/json_report.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <new>

#include "json/file_name_json.h"
#include "json/import_tables_json.h"
#include "json/image_facts_json.h"
#include "json/object_writer.h"
#include "json/open_failure_reason.h"
#include "json/resources_json.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

// What the library says when the file does not open.
constexpr char kOpenFailed[] = "Error opening file";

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
        for (const ImportedFunction& function : dll.functions) functions.push_back(ImportedFunctionJson(function));
        return Json{{"name", BytesAsText(dll.name)}, {"functions", std::move(functions)}};
    });
    std::vector<ImportedDll>().swap(pe.importedDlls);
}

// The questions, in the order of the object. A question answered by one member names it and
// writes its value; a question answered by a group of members writes them into the object itself.
// A new question is one more row.
struct Question {
    const char* name;
    std::function<void(PeFile& pe, ObjectWriter& member)> writeValue;  // a writer of a const PeFile& fits too
    std::function<void(const PeFile& pe, ObjectWriter& object)> writeMembers;
};
const Question kQuestions[] = {
    {"validation", WriteValidation, nullptr},
    {"entry_point", WriteEntryPoint, nullptr},
    {"exports", WriteExports, nullptr},
    {"imports", WriteImports, nullptr},
    {"delay_imports", WriteDelayImports, nullptr},
    {"bound_imports", WriteBoundImports, nullptr},
    {"imphash", WriteImportHash, nullptr},
    {"headers", WriteHeaders, nullptr},
    {"sections", WriteSections, nullptr},
    {"overlay", WriteOverlay, nullptr},
    {"debug", WriteDebug, nullptr},
    {"certificates", WriteCertificates, nullptr},
    {"rich_header", WriteRichHeader, nullptr},
    {"resources", nullptr, WriteResourceMembers},  // "resources", "version" and "manifest"
};
const size_t kQuestionCount = std::size(kQuestions);

void WriteFileName(const PathChar* fileName, ObjectWriter& object) {
    const ShownFileName shown = ShowFileName(fileName);
    object.Member("file", shown.text);
    if (!shown.base64.empty()) object.Member("file_bytes", shown.base64);
}

// The members of one file's object, the image loaded by `load`; returns whether it loaded.
template <typename Load>
bool WriteMembers(const PathChar* fileName, Load load, const Questions& questions, ObjectWriter& object) {
    WriteFileName(fileName, object);
    PeFile pe;
    bool loaded = false;
    try {
        loaded = load(pe);
    } catch (const std::bad_alloc&) {
        object.Member("error", ObjectWriter::kOutOfMemory);
        return false;
    }
    if (!loaded) {
        object.Member("error", ErrorText(pe));
        if (std::string(pe.GetErrorText()) == kOpenFailed) {
            const std::string reason = OpenFailureReason(fileName);
            if (!reason.empty()) object.Member("reason", reason);
        }
        return false;
    }
    object.Member("size", pe.fileSize);
    object.Member("kind", pe.isPe32Plus ? "PE32+" : "PE32");
    StartImageFacts();
    for (size_t index = 0; index < kQuestionCount; ++index) {
        if (!questions.Asks(index)) continue;
        const Question& question = kQuestions[index];
        if (question.writeMembers) {
            question.writeMembers(pe, object);
        } else {
            object.ObjectOrError(question.name, [&](ObjectWriter& member) { question.writeValue(pe, member); });
        }
    }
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

Questions Questions::All() {
    Questions all;
    all.asked_.assign(kQuestionCount, true);
    return all;
}

std::optional<Questions> Questions::Named(const std::string& list, std::string& unknown) {
    Questions named;
    named.asked_.assign(kQuestionCount, false);
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t question = 0;
        while (question < kQuestionCount && name != kQuestions[question].name) ++question;
        if (question == kQuestionCount) {
            unknown = name;
            return std::nullopt;
        }
        named.asked_[question] = true;
        if (comma == std::string::npos) return named;
        start = comma + 1;
    }
}

std::string Questions::Names() {
    std::string names;
    for (const Question& question : kQuestions) names += (names.empty() ? "" : ",") + std::string(question.name);
    return names;
}

template <typename Load>
FileDescription Describe(const PathChar* fileName, Load load, const Questions& questions) {
    FileDescription description;
    ObjectWriter object(description.json);
    description.loaded = WriteMembers(fileName, load, questions, object);
    object.End();
    return description;
}

FileDescription DescribeFile(const PathChar* fileName, const Questions& questions, FileReads reads) {
    // A batch never waits for a FIFO's writer: a FIFO that no writer holds would stop it.
    return Describe(
        fileName, [&](PeFile& pe) { return pe.LoadFile(fileName, fileio::WhenNoWriter::kRefuse, reads); }, questions);
}

FileDescription DescribeBytes(const uint8_t* bytes, size_t size, const PathChar* name, const Questions& questions) {
    return Describe(name, [&](PeFile& pe) { return pe.LoadBytes(bytes, size); }, questions);
}

}  // namespace vantor
