// SPDX-License-Identifier: Apache-2.0
#include "json/resources_json.h"

#include <optional>
#include <set>

#include "json/object_writer.h"

#include "json/manifest_xml.h"
#include "pe/message_text.h"
#include "pe/pe_file.h"
#include "pe/resources.h"
#include "pe/text_encoding.h"
#include "pe/version_info.h"
#include "pe/version_resources.h"

namespace vantor {

namespace {

// Real manifests hold a few kilobytes; 64 KiB holds any of them and keeps a hostile resource from
// making one object megabytes long. A longer manifest is cut there, and the answer says so.
constexpr uint32_t kManifestLimit = 65536;
constexpr char kManifestCut[] = "The manifest holds %u bytes; the text and the parse stop after the first %u";

void WriteId(ObjectWriter& object, const char* numberMember, const char* textMember, const ResourceId& id) {
    if (id.isString) {
        object.Member(textMember, id.Text());
    } else {
        object.Member(numberMember, id.number);
    }
}

void WriteEntry(const ResourceEntry& entry, ObjectWriter& object) {
    WriteId(object, "id", "name", entry.name);
    if (entry.hasLanguage) WriteId(object, "language", "language_name", entry.language);
    if (entry.error) {
        object.Error(*entry.error);
        return;
    }
    object.Member("rva", entry.dataRva);
    object.Member("file_offset", entry.fileOffset);
    object.Member("size", entry.size);
    object.Member("code_page", entry.codePage);
}

// The output budget of the tree's list of types (ObjectWriter::Objects). The real-image set's largest
// tree, shell32's, takes 300 KB; a crafted tree can write one name of 65,535 units, six
// characters each once written, above every one of its 65,536 entries (some 25 GB).
constexpr uint64_t kResourcesBudget = uint64_t{8} << 20;

void WriteType(const ResourceType& type, ObjectWriter& object) {
    WriteId(object, "id", "name", type.id);
    if (!type.id.isString) {
        if (const char* published = PublishedResourceTypeName(type.id.number)) object.Member("published_name", published);
    }
    if (type.error) {
        object.Error(*type.error);
        return;
    }
    std::set<uint32_t> languages;
    uint64_t dataSize = 0;  // 64-bit: the sizes of many entries may pass 2^32
    for (const ResourceEntry& entry : type.entries) {
        if (entry.hasLanguage && !entry.language.isString) languages.insert(entry.language.number);
        dataSize += entry.size;
    }
    object.Member("entry_count", type.entries.size());
    object.Member("languages", languages);
    object.Member("data_size", dataSize);
    const bool whole = object.Objects("entries", type.entries, WriteEntry);
    object.Cut(whole, kResourcesBudget);
}

// The first entry of the first type with the given number whose data can be read, or the first
// error met on the way; nullptr with no error when the tree has no such resource.
const ResourceEntry* FindResource(const ResourceTree& tree, uint32_t typeNumber, std::optional<ReadError>& error) {
    for (const ResourceType& type : tree.types) {
        if (type.id.isString || type.id.number != typeNumber) continue;
        if (type.error) {
            error = type.error;
            return nullptr;
        }
        for (const ResourceEntry& entry : type.entries) {
            if (!entry.error) return &entry;
        }
        if (!type.entries.empty()) error = type.entries.front().error;
        return nullptr;
    }
    return nullptr;
}

std::string VersionText(uint32_t mostSignificant, uint32_t leastSignificant) {
    return std::to_string(mostSignificant >> 16) + '.' + std::to_string(mostSignificant & 0xFFFF) + '.' +
           std::to_string(leastSignificant >> 16) + '.' + std::to_string(leastSignificant & 0xFFFF);
}

Json FixedInfoJson(const VersionRecord& record) {
    if (record.fixedInfoError) return ErrorJson(record.fixedInfoError->code, record.fixedInfoError->message);
    const FixedFileInfo& info = record.fixedInfo;
    return {{"file_version", VersionText(info.fileVersionMs, info.fileVersionLs)},
            {"product_version", VersionText(info.productVersionMs, info.productVersionLs)},
            {"file_flags_mask", info.fileFlagsMask},
            {"file_flags", info.fileFlags},
            {"file_os", info.fileOs},
            {"file_type", info.fileType},
            {"file_subtype", info.fileSubtype}};
}

Json StringTableJson(const VersionStringTable& table) {
    if (table.error) return ErrorJson(table.error->code, table.error->message);
    Json object = {{"key", table.key}};
    if (table.hasLanguage) {
        object["language"] = table.language;
        object["code_page"] = table.codePage;
    }
    Json strings = Json::array();
    for (const VersionString& string : table.strings) {
        strings.push_back(string.error ? ErrorJson(string.error->code, string.error->message)
                                       : Json{{"key", string.key}, {"value", string.value}});
    }
    object["strings"] = std::move(strings);
    return object;
}

// The record's members; returns whether the budget of the list around them, if any, let every
// string table through.
bool WriteVersion(const PeFile& pe, const ResourceEntry& entry, ObjectWriter& member) {
    std::vector<uint8_t> data;
    VersionRecord record;
    std::optional<ReadError> error = ReadResourceData(pe, entry, kVersionRecordLimit, data);
    if (!error) error = ReadVersionRecord(ByteView{data.data(), static_cast<uint32_t>(data.size())}, record);
    if (error) {
        member.Error(*error);
        return true;
    }
    if (record.hasFixedInfo || record.fixedInfoError) member.Member("fixed", FixedInfoJson(record));
    const bool whole = member.Array("string_tables", record.stringTables, StringTableJson);
    Json translations = Json::array();
    for (const VersionTranslation& translation : record.translations) {
        translations.push_back({{"language", translation.language}, {"code_page", translation.codePage}});
    }
    if (record.translationsError) {
        translations.push_back(ErrorJson(record.translationsError->code, record.translationsError->message));
    }
    member.Member("translations", translations);
    return whole;
}

// The output budget of the list of version records (ObjectWriter::Objects). The real-image set's
// longest list, Wine's kernel32 with 36 records, takes 28 KB; a crafted tree can name one record of
// 64 KiB of text that JSON escapes (some 200 KB once written) behind each of the 64 entries that
// the reader's cap on record data lets through, under a name of 65,535 such units (400 KB more).
constexpr uint64_t kVersionsBudget = uint64_t{2} << 20;

// `versions`: every record, each after the ids of its entry and whether Windows shows it first.
void WriteVersions(const PeFile& pe, const VersionResources& versions, ObjectWriter& member) {
    if (versions.error) {
        member.Error(*versions.error);
        return;
    }
    const auto writeRecord = [&](const ResourceEntry* entry, ObjectWriter& record) {
        WriteId(record, "id", "name", entry->name);
        if (entry->hasLanguage) WriteId(record, "language", "language_name", entry->language);
        record.Member("shown_first", entry == versions.shownFirst);
        if (entry->error) {
            record.Error(*entry->error);
        } else {
            record.Cut(WriteVersion(pe, *entry, record), kVersionsBudget);
        }
    };
    const bool whole = member.Objects("entries", versions.entries, writeRecord, kVersionsBudget);
    member.Cut(whole, kVersionsBudget, versions.cut.empty() ? nullptr : versions.cut.c_str());
}

void WriteManifest(const PeFile& pe, const ResourceEntry& entry, ObjectWriter& member) {
    std::vector<uint8_t> data;
    if (std::optional<ReadError> dataError = ReadResourceData(pe, entry, kManifestLimit, data)) {
        member.Error(*dataError);
        return;
    }
    const ByteView text{data.data(), static_cast<uint32_t>(data.size())};
    member.Member("size", entry.size);
    member.Member("text", RepairedUtf8(text));
    if (entry.size > kManifestLimit) member.Member("cut", MessageText(kManifestCut, entry.size, kManifestLimit));
    ExecutionLevelRequest request;
    std::string error;
    ErrorCode code = ErrorCode::kMalformed;
    if (!ReadExecutionLevel(text, request, error, code)) {
        member.Error(code, error);
    } else if (request.found) {
        Json level = Json::object();
        if (request.hasLevel) level["level"] = request.level;
        if (request.hasUiAccess) level["ui_access"] = request.uiAccess;
        member.Member("requested_execution_level", level);
    }
}

// The member for the first readable resource of the type, written by write; or the error that the
// type's first entry met; or nothing when the tree has no such resource.
void WriteResourceMember(ObjectWriter& object, const char* name, const PeFile& pe, const ResourceTree& tree,
                         uint32_t type, void (*write)(const PeFile&, const ResourceEntry&, ObjectWriter&)) {
    std::optional<ReadError> error;
    const ResourceEntry* entry = FindResource(tree, type, error);
    if (entry == nullptr && !error) return;
    object.ObjectOrError(name, [&](ObjectWriter& member) {
        if (entry == nullptr) {
            member.Error(*error);
        } else {
            write(pe, *entry, member);
        }
    });
}

}  // namespace

void WriteResourceMembers(const PeFile& pe, ObjectWriter& object) {
    if (!HasResourceDirectory(pe)) return;
    ResourceTree tree;
    bool treeRead = false;
    object.ObjectOrError("resources", [&](ObjectWriter& member) {
        if (std::optional<ReadError> error = ReadResourceTree(pe, tree)) {
            member.Error(*error);
            return;
        }
        member.Member("rva", tree.rva);
        member.Member("size", tree.size);
        member.Member("file_offset", tree.fileOffset);
        const bool whole = member.Objects("types", tree.types, WriteType, kResourcesBudget);
        member.Cut(whole, kResourcesBudget, tree.cut.empty() ? nullptr : tree.cut.c_str());
        treeRead = true;
    });
    if (!treeRead) return;
    // `version` is the record Windows shows first, or the error of the type or of its first entry.
    const VersionResources versions = FindVersionResources(tree);
    if (versions.error || !versions.entries.empty()) {
        object.ObjectOrError("version", [&](ObjectWriter& member) {
            if (versions.shownFirst != nullptr) {
                WriteVersion(pe, *versions.shownFirst, member);
            } else {
                // No entry's data can be read: the type's error, else the first entry's.
                const std::optional<ReadError>& error = versions.error ? versions.error : versions.entries.front()->error;
                if (error) member.Error(*error);
            }
        });
        object.ObjectOrError("versions", [&](ObjectWriter& member) { WriteVersions(pe, versions, member); });
    }
    WriteResourceMember(object, "manifest", pe, tree, kManifestResource, WriteManifest);
}

}  // namespace vantor
