// SPDX-License-Identifier: Apache-2.0
#include "json/resources_json.h"

#include <set>

#include "json/object_writer.h"

#include "json/manifest_xml.h"
#include "pe/message_text.h"
#include "pe/pe_file.h"
#include "pe/resources.h"
#include "pe/text_encoding.h"
#include "pe/version_info.h"

namespace vantor {

namespace {

// A version record's length is 16 bits: no record is longer.
constexpr uint32_t kVersionRecordLimit = 65535;
// Real manifests hold a few kilobytes; 64 KiB holds any of them and keeps a hostile resource from
// making one object megabytes long. A longer manifest is cut there, and the answer says so.
constexpr uint32_t kManifestLimit = 65536;
constexpr char kManifestCut[] = "The manifest holds %u bytes; the text and the parse stop after the first %u";

// An entry's members are appended to a vector reserved for all of them: a tree holds up to
// thousands of entries, and building each object by lookups and regrowth cost more than reading it.
void AddId(Json::object_t& object, const char* numberMember, const char* textMember, const ResourceId& id) {
    if (id.isString) {
        object.emplace_back(textMember, id.text);
    } else {
        object.emplace_back(numberMember, id.number);
    }
}

Json EntryJson(const ResourceEntry& entry) {
    Json::object_t object;
    object.reserve(7);
    AddId(object, "id", "name", entry.name);
    if (entry.hasLanguage) AddId(object, "language", "language_name", entry.language);
    if (!entry.error.empty()) {
        object.emplace_back("error", entry.error);
        return object;
    }
    object.emplace_back("rva", entry.dataRva);
    object.emplace_back("file_offset", entry.fileOffset);
    object.emplace_back("size", entry.size);
    object.emplace_back("code_page", entry.codePage);
    return object;
}

Json TypeJson(const ResourceType& type) {
    Json::object_t object;
    object.reserve(7);
    AddId(object, "id", "name", type.id);
    if (!type.id.isString) {
        if (const char* published = PublishedResourceTypeName(type.id.number)) object.emplace_back("published_name", published);
    }
    if (!type.error.empty()) {
        object.emplace_back("error", type.error);
        return object;
    }
    std::set<uint32_t> languages;
    uint64_t dataSize = 0;  // 64-bit: the sizes of many entries may pass 2^32
    Json::array_t entries;
    entries.reserve(type.entries.size());
    for (const ResourceEntry& entry : type.entries) {
        if (entry.hasLanguage && !entry.language.isString) languages.insert(entry.language.number);
        dataSize += entry.size;
        entries.push_back(EntryJson(entry));
    }
    object.emplace_back("entry_count", type.entries.size());
    object.emplace_back("languages", languages);
    object.emplace_back("data_size", dataSize);
    object.emplace_back("entries", std::move(entries));
    return object;
}

// The first entry of the first type with the given number whose data can be read, or the first
// error met on the way; nullptr with no error when the tree has no such resource.
const ResourceEntry* FindResource(const ResourceTree& tree, uint32_t typeNumber, std::string& error) {
    for (const ResourceType& type : tree.types) {
        if (type.id.isString || type.id.number != typeNumber) continue;
        if (!type.error.empty()) {
            error = type.error;
            return nullptr;
        }
        for (const ResourceEntry& entry : type.entries) {
            if (entry.error.empty()) return &entry;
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
    if (!record.fixedInfoError.empty()) return {{"error", record.fixedInfoError}};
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
    if (!table.error.empty()) return {{"error", table.error}};
    Json object = {{"key", table.key}};
    if (table.hasLanguage) {
        object["language"] = table.language;
        object["code_page"] = table.codePage;
    }
    Json strings = Json::array();
    for (const VersionString& string : table.strings) {
        strings.push_back(string.error.empty() ? Json{{"key", string.key}, {"value", string.value}}
                                               : Json{{"error", string.error}});
    }
    object["strings"] = std::move(strings);
    return object;
}

void WriteVersion(const PeFile& pe, const ResourceEntry& entry, ObjectWriter& member) {
    std::vector<uint8_t> data;
    std::string error;
    VersionRecord record;
    if (!ReadResourceData(pe, entry, kVersionRecordLimit, data, error) ||
        !ReadVersionRecord(ByteView{data.data(), static_cast<uint32_t>(data.size())}, record, error)) {
        member.Member("error", error);
        return;
    }
    if (record.hasFixedInfo || !record.fixedInfoError.empty()) member.Member("fixed", FixedInfoJson(record));
    member.Array("string_tables", record.stringTables, StringTableJson);
    Json translations = Json::array();
    for (const VersionTranslation& translation : record.translations) {
        translations.push_back({{"language", translation.language}, {"code_page", translation.codePage}});
    }
    if (!record.translationsError.empty()) translations.push_back({{"error", record.translationsError}});
    member.Member("translations", translations);
}

void WriteManifest(const PeFile& pe, const ResourceEntry& entry, ObjectWriter& member) {
    std::vector<uint8_t> data;
    std::string error;
    if (!ReadResourceData(pe, entry, kManifestLimit, data, error)) {
        member.Member("error", error);
        return;
    }
    const ByteView text{data.data(), static_cast<uint32_t>(data.size())};
    member.Member("size", entry.size);
    member.Member("text", RepairedUtf8(text));
    if (entry.size > kManifestLimit) member.Member("cut", MessageText(kManifestCut, entry.size, kManifestLimit));
    ExecutionLevelRequest request;
    if (!ReadExecutionLevel(text, request, error)) {
        member.Member("error", error);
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
    std::string error;
    const ResourceEntry* entry = FindResource(tree, type, error);
    if (entry == nullptr && error.empty()) return;
    object.ObjectOrError(name, [&](ObjectWriter& member) {
        if (entry == nullptr) {
            member.Member("error", error);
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
        std::string error;
        if (!ReadResourceTree(pe, tree, error)) {
            member.Member("error", error);
            return;
        }
        member.Member("rva", tree.rva);
        member.Member("size", tree.size);
        member.Member("file_offset", tree.fileOffset);
        member.Array("types", tree.types, TypeJson);
        if (!tree.cut.empty()) member.Member("cut", tree.cut);
        treeRead = true;
    });
    if (!treeRead) return;
    WriteResourceMember(object, "version", pe, tree, kVersionResource, WriteVersion);
    WriteResourceMember(object, "manifest", pe, tree, kManifestResource, WriteManifest);
}

}  // namespace vantor
