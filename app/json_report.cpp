// SPDX-License-Identifier: Apache-2.0
#include "app/json_report.h"

#include <cstdint>
#include <new>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/image_json.h"
#include "pe/content_scan.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

constexpr char kOutOfMemory[] = "Not enough memory to complete the command.";

// Writes one JSON object member by member, so that a long list goes out record by record instead
// of being held as a whole document first.
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    void End() { out_ += '}'; }

    void Member(const char* name, const Json& value) {
        Name(name);
        out_ += value.dump();
    }

    // A member whose value is an array, one element per record, made by `toJson`.
    template <typename Records, typename ToJson>
    void Array(const char* name, const Records& records, ToJson toJson) {
        Name(name);
        out_ += '[';
        bool first = true;
        for (const auto& record : records) {
            if (!first) out_ += ',';
            first = false;
            out_ += toJson(record).dump();
        }
        out_ += ']';
    }

    // A member whose value is an object, written by `fill` through a writer of its own. When
    // memory runs out on the way, what was written of the value gives way to an error alone,
    // as a vantor run that runs out of memory prints that message alone.
    template <typename Fill>
    void ObjectOrError(const char* name, Fill fill) {
        Name(name);
        const size_t start = out_.size();
        try {
            ObjectWriter inner(out_);
            fill(inner);
            inner.End();
            return;
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        out_.resize(start);
        ObjectWriter inner(out_);
        inner.Member("error", kOutOfMemory);
        inner.End();
    }

    // A member whose value `make` gives whole; when memory runs out on the way, an error alone.
    template <typename Make>
    void ValueOrError(const char* name, Make make) {
        Json value;
        try {
            value = make();
        } catch (const std::bad_alloc&) {
            value = {{"error", kOutOfMemory}};
        } catch (const std::length_error&) {
            value = {{"error", kOutOfMemory}};
        }
        Member(name, value);
    }

private:
    void Name(const char* name) {
        if (!first_) out_ += ',';
        first_ = false;
        out_ += Json(name).dump();
        out_ += ':';
    }

    std::string& out_;
    bool first_ = true;
};

std::string ErrorText(const PeFile& pe) { return BytesAsText(pe.GetErrorText()); }

void WriteValidation(PeFile& pe, ObjectWriter& member) {
    const bool valid = pe.ValidPE();
    member.Member("valid", valid);
    if (!valid) member.Member("error", ErrorText(pe));
}

void WriteEntryPoint(const PeFile& pe, ObjectWriter& member) {
    member.Member("rva", pe.WithOptionalHeader([](const auto& header) { return header.AddressOfEntryPoint; }));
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

// What kind of image the file is. The checksum and the entropies come from one scan of the file.
void WriteImageFacts(const PeFile& pe, ObjectWriter& object) {
    ContentScan scan;
    try {
        ScanContent(pe, scan);
    } catch (const std::bad_alloc&) {
        scan.error = kOutOfMemory;
    }
    object.ValueOrError("headers", [&] { return HeadersJson(pe, scan); });
    object.ValueOrError("sections", [&] { return SectionsJson(pe, scan); });
    object.ValueOrError("overlay", [&] { return OverlayJson(pe); });
    object.ValueOrError("debug", [&] { return DebugJson(pe); });
    object.ValueOrError("certificates", [&] { return CertificatesJson(pe); });
    object.ValueOrError("rich_header", [&] { return RichHeaderJson(pe); });
}

// The members of one file's object; returns whether the file loaded.
bool WriteMembers(const PathChar* fileName, const std::string& fileNameText, ObjectWriter& object) {
    object.Member("file", fileNameText);
    PeFile pe;
    bool loaded = false;
    try {
        loaded = pe.LoadFile(fileName);
    } catch (const std::bad_alloc&) {
        object.Member("error", kOutOfMemory);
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
