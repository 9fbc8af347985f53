// SPDX-License-Identifier: Apache-2.0
#include "json/json_report.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <new>

#include "json/anomalies_json.h"
#include "json/directories_json.h"
#include "json/dotnet_json.h"
#include "json/file_name_json.h"
#include "json/file_scope.h"
#include "json/hashes_json.h"
#include "json/import_tables_json.h"
#include "json/image_facts_json.h"
#include "json/json_values.h"
#include "json/mitigations_json.h"
#include "json/object_writer.h"
#include "json/open_failure_reason.h"
#include "json/resources_json.h"
#include "json/signatures_json.h"
#include "pe/export_dll_name.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

// What the library says when the file does not open.
constexpr char kOpenFailed[] = "Error opening file";

std::string ErrorText(const PeFile& pe) { return BytesAsText(pe.GetErrorText()); }

void WriteValidation(PeFile& pe, ObjectWriter& member) {
    const bool valid = pe.ValidPE();
    member.Member("valid", valid);
    if (!valid) member.Error(pe.GetErrorCode(), ErrorText(pe));
}

void WriteEntryPoint(const PeFile& pe, ObjectWriter& member) {
    member.Member("rva", pe.GetAddressOfEntryPoint());
    member.Member("file_offset", pe.GetEntryPointFileOffset());
}

void WriteExport(const ExportedFunction& function, ObjectWriter& record) {
    record.Member("ordinal", function.ordinal);
    record.Member("rva", function.rva);
    record.Member("file_offset", function.fileOffset);
    // A function exported by ordinal only has no name.
    if (function.name[0] != '\0') record.Member("name", FileBytes(function.name));
    if (function.forwardedDllName[0] != '\0' && function.forwardedFunctionName[0] != '\0') {
        record.Object("forwarder", [&](ObjectWriter& forwarder) {
            forwarder.Member("dll", FileBytes(function.forwardedDllName));
            forwarder.Member("function", FileBytes(function.forwardedFunctionName));
        });
    }
}

// The output budgets of the two lists (ObjectWriter::Objects). The real-image set's longest export
// list, libgnat's 14,242 functions, takes 1.5 MB, and a DLL whose 65,536 nameable functions all
// carry names of 143 characters some 14 MB; a large program imports a few thousand functions,
// some 300 KB (the real-image set's most, 41 KB). A crafted file can name one string of control
// bytes, six characters each once written, behind every entry (hundreds of MB).
constexpr uint64_t kExportsBudget = uint64_t{24} << 20;
constexpr uint64_t kImportsBudget = uint64_t{8} << 20;

void WriteExports(PeFile& pe, ObjectWriter& member) {
    if (!pe.LoadExports()) {
        member.Error(pe.GetErrorCode(), ErrorText(pe));
        return;
    }
    member.Member("size", pe.exportSize);
    member.Member("number_of_functions", pe.exportNumberOfFunctions);
    member.Member("number_of_names", pe.exportNumberOfNames);
    member.Member("rva", pe.exportRva);
    member.Member("file_offset", pe.exportFileOffset);
    // The directory's own facts, which vantor's report leaves out.
    const IMAGE_EXPORT_DIRECTORY& header = pe.exportDirectory;
    std::string dllName;
    if (ReadExportDllName(pe, header, dllName)) member.Member("dll_name", FileBytes(dllName.c_str()));
    member.Member("time_date_stamp", header.TimeDateStamp);
    member.Member("version", Version(header.MajorVersion, header.MinorVersion));
    const bool whole = member.Objects("functions", pe.exportedFunctions, WriteExport, kExportsBudget);
    member.Cut(whole, kExportsBudget);
    // Written: the list need not outlast this question.
    std::vector<ExportedFunction>().swap(pe.exportedFunctions);
}

void WriteImports(PeFile& pe, ObjectWriter& member) {
    if (!pe.LoadImports()) {
        member.Error(pe.GetErrorCode(), ErrorText(pe));
        return;
    }
    member.Member("size", pe.importSize);
    member.Member("rva", pe.importRva);
    member.Member("file_offset", pe.importFileOffset);
    const bool whole = member.Objects(
        "dlls", pe.importedDlls,
        [](const ImportedDll& dll, ObjectWriter& record) {
            record.Member("name", FileBytes(dll.name));
            const bool functionsWhole = record.Objects("functions", dll.functions, WriteImportedFunction);
            record.Cut(functionsWhole, kImportsBudget);
        },
        kImportsBudget);
    member.Cut(whole, kImportsBudget);
    std::vector<ImportedDll>().swap(pe.importedDlls);
}

// The questions, in the order of the object. A question answered by one member names it and
// writes its value; a question answered by a group of members writes them into the object itself.
// A new question is one more row.
struct Question {
    const char* name;
    std::function<void(PeFile& pe, ObjectWriter& member)> writeValue;  // a writer of a const PeFile& fits too
    std::function<void(const PeFile& pe, ObjectWriter& object)> writeMembers;
    // For a question whose facts come from the file's bytes: adds its consumers to the one scan
    // of the file (json/image_facts_json.h) before any question is answered.
    void (*joinScan)(const PeFile& pe) = nullptr;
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
    {"signatures", WriteSignatures, nullptr, StartSignatures},
    {"rich_header", WriteRichHeader, nullptr},
    {"tls", WriteTls, nullptr},
    {"load_config", WriteLoadConfig, nullptr},
    {"relocations", WriteRelocations, nullptr},
    {"exceptions", WriteExceptions, nullptr},
    {"resources", nullptr, WriteResourceMembers},  // "resources", "version", "versions" and "manifest"
    {"hashes", WriteHashes, nullptr, JoinHashesToScan},
    {"dotnet", nullptr, WriteDotnetMembers},  // managed images only
    {"anomalies", WriteAnomalies, nullptr, JoinAnomaliesToScan},
    {"mitigations", WriteMitigations, nullptr},
};
const size_t kQuestionCount = std::size(kQuestions);

// The members of one file's object, after its name members, the image loaded by `load`; returns
// whether it loaded.
template <typename Load>
bool WriteMembers(const PathChar* fileName, Load load, const Questions& questions, ObjectWriter& object) {
    PeFile pe;
    bool loaded = false;
    try {
        loaded = load(pe);
    } catch (const std::bad_alloc&) {
        object.Error(ErrorCode::kOutOfMemory, ObjectWriter::kOutOfMemory);
        return false;
    }
    if (!loaded) {
        object.Error(pe.GetErrorCode(), ErrorText(pe));
        if (fileName != nullptr && std::string(pe.GetErrorText()) == kOpenFailed) {
            const std::string reason = OpenFailureReason(fileName);
            if (!reason.empty()) object.Member("reason", reason);
        }
        // The verdict stands; the questions still answer from what a lenient reading finds.
        bool readable = false;
        try {
            readable = pe.ReadPastHeaderRules();
        } catch (const std::bad_alloc&) {
        }
        if (!readable) return false;
    }
    object.Member("size", pe.fileSize);
    object.Member("kind", pe.isPe32Plus ? "PE32+" : "PE32");
    // The questions' states of this file (its scan and what rides on it) live until its object ends.
    FileScope scope;
    for (size_t index = 0; index < kQuestionCount; ++index) {
        if (questions.Asks(index) && kQuestions[index].joinScan != nullptr) kQuestions[index].joinScan(pe);
    }
    for (size_t index = 0; index < kQuestionCount; ++index) {
        if (!questions.Asks(index)) continue;
        const Question& question = kQuestions[index];
        if (question.writeMembers) {
            question.writeMembers(pe, object);
        } else {
            object.ObjectOrError(question.name, [&](ObjectWriter& member) { question.writeValue(pe, member); });
        }
    }
    return loaded;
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
    // An empty list asks no question: the object holds the file's name, size and kind.
    if (list.empty()) return named;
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

template <typename WriteName, typename Load>
bool Describe(const PathChar* fileName, WriteName writeName, Load load, const Questions& questions, ValueSink& sink) {
    ObjectWriter object(sink);
    writeName(object);
    const bool loaded = WriteMembers(fileName, load, questions, object);
    object.End();
    return loaded;
}

bool DescribeFile(const PathChar* fileName, const Questions& questions, FileReads reads, ValueSink& sink) {
    // A batch never waits for a FIFO's writer: a FIFO that no writer holds would stop it.
    return Describe(
        fileName, [&](ObjectWriter& object) { WriteFileName(fileName, object); },
        [&](PeFile& pe) { return pe.LoadFile(fileName, fileio::WhenNoWriter::kRefuse, reads); }, questions, sink);
}

bool DescribeBytes(const uint8_t* bytes, size_t size, const PathChar* name, const Questions& questions,
                   ValueSink& sink) {
    return Describe(
        name, [&](ObjectWriter& object) { WriteFileName(name, object); },
        [&](PeFile& pe) { return pe.LoadBytes(bytes, size); }, questions, sink);
}

bool DescribeBytes(const uint8_t* bytes, size_t size, const std::function<void(ObjectWriter&)>& writeName,
                   const Questions& questions, ValueSink& sink) {
    return Describe(static_cast<const PathChar*>(nullptr), writeName,
                    [&](PeFile& pe) { return pe.LoadBytes(bytes, size); }, questions, sink);
}

namespace {

// The text back end of each of the above.
template <typename DescribeTo>
FileDescription DescribeAsText(DescribeTo describe) {
    FileDescription description;
    JsonTextSink sink(description.json);
    description.loaded = describe(sink);
    return description;
}

}  // namespace

FileDescription DescribeFile(const PathChar* fileName, const Questions& questions, FileReads reads) {
    return DescribeAsText([&](ValueSink& sink) { return DescribeFile(fileName, questions, reads, sink); });
}

FileDescription DescribeBytes(const uint8_t* bytes, size_t size, const PathChar* name, const Questions& questions) {
    return DescribeAsText([&](ValueSink& sink) { return DescribeBytes(bytes, size, name, questions, sink); });
}

FileDescription DescribeBytes(const uint8_t* bytes, size_t size, const std::function<void(ObjectWriter&)>& writeName,
                              const Questions& questions) {
    return DescribeAsText([&](ValueSink& sink) { return DescribeBytes(bytes, size, writeName, questions, sink); });
}

}  // namespace vantor
