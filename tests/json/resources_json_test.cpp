// SPDX-License-Identifier: Apache-2.0
// vantor-json's resource members on crafted trees: one table, each case a tree (sound, or broken
// in one way) and the members it must give, compared whole; and the cap on the entries read.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/image_builder.h"
#include "builder/resource_builder.h"
#include "pe/resources.h"
#include "tests/support/load_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace vantor::builder;
using testing_support::FirstDifference;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;

constexpr uint32_t kResourceRva = 0x2000;
constexpr uint32_t kResourceFileOffset = 0x600;  // right after the code section's raw data
constexpr uint32_t kLanguage = 1033;             // English (United States)
constexpr uint32_t kDirectoryBit = 0x80000000u;

ImageBuilder PlainImage() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    image.EditOptionalHeader([](auto& header) { header.AddressOfEntryPoint = 0x1010; });
    return image;
}

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
std::string Json(const std::string& text) { return nlohmann::json(text).dump(); }

VersionBlock StringEntry(const std::u16string& key, const std::u16string& value) { return MakeVersionBlock(key, Utf16Text(value), 1); }

// A record as resource compilers write it: the fixed part, one string table, one translation.
VersionBlock VersionRecord(std::vector<VersionBlock> strings, bool withTranslation = true) {
    const uint16_t version[4] = {1, 2, 3, 4};
    const uint16_t product[4] = {1, 2, 0, 0};
    std::vector<VersionBlock> children = {MakeVersionBlock(u"StringFileInfo", {}, 1, {MakeVersionBlock(u"040904B0", {}, 1, std::move(strings))})};
    if (withTranslation) {
        children.push_back(MakeVersionBlock(u"VarFileInfo", {}, 1, {MakeVersionBlock(u"Translation", {0x09, 0x04, 0xB0, 0x04}, 0)}));
    }
    return MakeVersionBlock(u"VS_VERSION_INFO", FixedFileInfo(version, product, 0, 0x40004, 1, 0), 0, std::move(children));
}

ResourceType OneResource(uint32_t type, std::vector<uint8_t> data) {
    return SingleResource({type, {}}, {1, {}}, kLanguage, std::move(data));
}

// An image whose tree holds one resource of the type: the root at 0x2000, the directory of names
// at offset 24, of languages at 48, the data entry at 72 and the data at 88 (file offset 0x658).
struct OneResourceImage {
    ImageBuilder image = PlainImage();
    ResourceLayout layout;
    OneResourceImage(uint32_t type, std::vector<uint8_t> data)
        : layout(PlaceResourceSection(image, kResourceRva, {OneResource(type, std::move(data))})) {}
    // Sets the first field of the first entry of a directory (its Name).
    void NameEntry(size_t directory, uint32_t name) {
        image.PlaceU32(kResourceFileOffset + layout.directories[directory] + 16, name);
    }
    // Sets the second field of the first entry of a directory (its OffsetToData).
    void PointEntry(size_t directory, uint32_t offsetToData) {
        image.PlaceU32(kResourceFileOffset + layout.directories[directory] + 16 + 4, offsetToData);
    }
};

constexpr char kOneResourceTree[] = R"("resources":{"rva":8192,"size":512,"file_offset":1536,"types":[)";

// The type's object when its one entry reads well.
std::string ReadableType(uint32_t type, const char* publishedName, size_t size) {
    const std::string s = std::to_string(size);
    return R"({"id":)" + std::to_string(type) + R"(,"published_name":")" + publishedName +
           R"(","entry_count":1,"languages":[1033],"data_size":)" + s +
           R"(,"entries":[{"id":1,"language":1033,"rva":8280,"file_offset":1624,"size":)" + s + R"(,"code_page":0}]})";
}

const char kManifest[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">)"
    R"(<trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>)"
    R"(<requestedExecutionLevel level="requireAdministrator" uiAccess="false"/>)"
    R"(</requestedPrivileges></security></trustInfo></assembly>)";

const char kFixedPart[] =
    R"("fixed":{"file_version":"1.2.3.4","product_version":"1.2.0.0","file_flags_mask":63,)"
    R"("file_flags":0,"file_os":262148,"file_type":1,"file_subtype":0})";
const char kTranslations[] = R"("translations":[{"language":1033,"code_page":1200}])";

// `version` and `versions` of a tree whose one version resource (name 1, English (United States))
// holds the record: its members between braces, or its error.
std::string OneVersion(const std::string& record) {
    return R"("version":)" + record + R"(,"versions":{"entries":[{"id":1,"language":1033,"shown_first":true,)" +
           record.substr(1) + "]}";
}

struct TreeCase {
    const char* name;
    std::vector<uint8_t> image;
    std::string members;  // the members after "imports", to the end of the object
};

TreeCase SoundTree() {
    ImageBuilder image = PlainImage();
    const std::vector<uint8_t> record = EncodeVersionBlock(VersionRecord(
        {StringEntry(u"CompanyName", u"Vantor"), StringEntry(u"FileVersion", u"1.2.3.4"), StringEntry(u"Empty", u"")}));
    // A name of a character outside the BMP (a surrogate pair) and a lone surrogate.
    PlaceResourceSection(image, kResourceRva,
                         {SingleResource({0, u"MY\u00C9DATA"}, {0, u"\U0001F600\xD800"}, 0, {1, 2, 3}, 1252),
                          OneResource(16, record), OneResource(24, Bytes(kManifest))});
    // Layout: 3 types, 3 names, 3 data entries, then the two names (232 to 254), then the data
    // from 256 on, each on an 8-byte boundary.
    const size_t manifestOffset = 264 + (record.size() + 7) / 8 * 8;
    const std::string manifestSize = std::to_string(sizeof kManifest - 1);
    return {"a named type, a version record and a manifest", image.Build(),
            R"("resources":{"rva":8192,"size":1024,"file_offset":1536,"types":[)"
            R"({"name":"MYÉDATA","entry_count":1,"languages":[0],"data_size":3,"entries":[)"
            R"({"name":"😀�","language":0,"rva":8448,"file_offset":1792,"size":3,"code_page":1252}]},)"
            R"({"id":16,"published_name":"RT_VERSION","entry_count":1,"languages":[1033],"data_size":)" +
                std::to_string(record.size()) + R"(,"entries":[{"id":1,"language":1033,"rva":8456,"file_offset":1800,"size":)" +
                std::to_string(record.size()) + R"(,"code_page":0}]},)"
            R"({"id":24,"published_name":"RT_MANIFEST","entry_count":1,"languages":[1033],"data_size":)" + manifestSize +
                R"(,"entries":[{"id":1,"language":1033,"rva":)" + std::to_string(8192 + manifestOffset) +
                R"(,"file_offset":)" + std::to_string(1536 + manifestOffset) + R"(,"size":)" + manifestSize +
                R"(,"code_page":0}]}]},)" +
            OneVersion(std::string("{") + kFixedPart +
                       R"(,"string_tables":[{"key":"040904B0","language":1033,"code_page":1200,"strings":[)"
                       R"({"key":"CompanyName","value":"Vantor"},{"key":"FileVersion","value":"1.2.3.4"},)"
                       R"({"key":"Empty","value":""}]}],)" + kTranslations + "}") +
            R"(,"manifest":{"size":)" + manifestSize + R"(,"text":)" + Json(kManifest) +
                R"(,"requested_execution_level":{"level":"requireAdministrator","ui_access":"false"}})"};
}

// A version record in which one block is changed by edit; the record without its change
// is laid out as: the root's key to 40, the fixed part to 92, StringFileInfo from 92, its table
// from 128, the table's strings from 152 (CompanyName, 46 bytes) and 200 (FileVersion, 48).
template <typename Edit>
TreeCase BrokenRecord(const char* name, Edit edit, const std::string& version) {
    VersionBlock record = VersionRecord({StringEntry(u"CompanyName", u"Vantor"), StringEntry(u"FileVersion", u"1.2.3.4")});
    edit(record);
    const std::vector<uint8_t> data = EncodeVersionBlock(record);
    OneResourceImage image(16, data);
    return {name, image.image.Build(),
            kOneResourceTree + ReadableType(16, "RT_VERSION", data.size()) + "]}," + OneVersion(version)};
}

std::vector<TreeCase> TreeCases() {
    std::vector<TreeCase> cases;
    cases.push_back(SoundTree());
    {
        OneResourceImage image(3, {0});
        image.PointEntry(0, kDirectoryBit | 0);  // the type's names are the root again
        cases.push_back({"a type that points back at the root", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"j({"id":3,"published_name":"RT_ICON","error":"Resource directory at offset 0x0 of the tree was read already (the tree points back into itself)","code":"malformed"}]})j"});
    }
    {
        OneResourceImage image(3, {0});
        image.PointEntry(1, kDirectoryBit | 24);  // the name's languages are its own directory
        cases.push_back({"a name that points at its own directory", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":3,"published_name":"RT_ICON","entry_count":1,"languages":[],"data_size":0,"entries":[)"
                             R"j({"id":1,"error":"Resource directory at offset 0x18 of the tree was read already (the tree points back into itself)","code":"malformed"}]}]})j"});
    }
    {
        OneResourceImage image(3, {0});
        image.PointEntry(2, kDirectoryBit | 72);  // a language that is one more directory
        cases.push_back({"a fourth level", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":3,"published_name":"RT_ICON","entry_count":1,"languages":[1033],"data_size":0,"entries":[)"
                             R"j({"id":1,"language":1033,"error":"Resource entry points to a directory below the language level (the tree has three levels)","code":"malformed"}]}]})j"});
    }
    {
        OneResourceImage image(3, {0});
        image.PointEntry(0, 72);  // a type that is data
        cases.push_back({"data in place of a type's names", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":3,"published_name":"RT_ICON","error":"Resource entry points to data where a directory of names belongs","code":"malformed"}]})"});
    }
    {
        OneResourceImage image(24, Bytes(kManifest));
        image.image.PlaceU32(kResourceFileOffset + 72 + 4, 0x100000);  // the data entry's size
        const std::string error = R"("error":"Resource data at file offset 0x658 (1048576 bytes) passes the end of the file","code":"outside_file")";
        cases.push_back({"an entry whose data passes the end of the file", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":24,"published_name":"RT_MANIFEST","entry_count":1,"languages":[1033],"data_size":0,"entries":[)"
                             R"({"id":1,"language":1033,)" + error + R"(}]}]},"manifest":{)" + error + "}"});
    }
    {
        OneResourceImage image(3, {0});
        image.image.PlaceU16(kResourceFileOffset + 12, 0xFFFF);  // named entries the file does not hold
        cases.push_back({"a root that claims more entries than the file holds", image.image.Build(),
                         R"("resources":{"error":"Resource directory at offset 0x0 of the tree lists 65536 entries that pass the end of the file","code":"outside_file"})"});
    }
    // Parts of the tree at offset 0x100000, past the end of the file.
    {
        OneResourceImage image(3, {0});
        image.NameEntry(1, kDirectoryBit | 0x100000);
        cases.push_back({"a name outside the file", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":3,"published_name":"RT_ICON","entry_count":1,"languages":[],"data_size":0,"entries":[)"
                             R"({"name":"","error":"Resource name at offset 0x100000 of the tree is not in the file","code":"outside_file"}]}]})"});
    }
    {
        OneResourceImage image(3, {0});
        image.PointEntry(1, kDirectoryBit | 0x100000);
        cases.push_back({"a directory of languages outside the file", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":3,"published_name":"RT_ICON","entry_count":1,"languages":[],"data_size":0,"entries":[)"
                             R"({"id":1,"error":"Resource directory at offset 0x100000 of the tree is not in the file","code":"outside_file"}]}]})"});
    }
    {
        OneResourceImage image(16, EncodeVersionBlock(VersionRecord({})));
        image.PointEntry(2, 0x100000);
        const std::string error = R"("error":"Resource data entry at offset 0x100000 of the tree is not in the file","code":"outside_file")";
        cases.push_back({"a data entry outside the file", image.image.Build(),
                         std::string(kOneResourceTree) +
                             R"({"id":16,"published_name":"RT_VERSION","entry_count":1,"languages":[1033],"data_size":0,"entries":[)"
                             R"({"id":1,"language":1033,)" + error + R"(}]}]},"version":{)" + error +
                             R"(},"versions":{"entries":[{"id":1,"language":1033,"shown_first":false,)" + error + "}]}"});
    }
    cases.push_back(BrokenRecord(
        "a string whose length passes its table", [](VersionBlock& record) { record.children[0].children[0].children[1].length = 200; },
        std::string("{") + kFixedPart + R"(,"string_tables":[{"key":"040904B0","language":1033,"code_page":1200,"strings":[)"
            R"({"key":"CompanyName","value":"Vantor"},{"error":"Version block at offset 200: its length 200 passes its parent's end at offset 248","code":"malformed"}]}],)" +
            kTranslations + "}"));
    cases.push_back(BrokenRecord(
        "a table shorter than its header", [](VersionBlock& record) { record.children[0].children[0].length = 2; },
        std::string("{") + kFixedPart +
            R"(,"string_tables":[{"error":"Version block at offset 128: its length 2 is shorter than its header","code":"malformed"}],)" + kTranslations + "}"));
    cases.push_back(BrokenRecord(
        "a record longer than its resource", [](VersionBlock& record) { record.length = 0xFFFF; },
        R"({"error":"Version block at offset 0: its length 65535 passes its parent's end at offset 316","code":"malformed"})"));
    cases.push_back(BrokenRecord(
        "a record of another key", [](VersionBlock& record) { record.key = u"VS_VERSION_INFX"; },
        R"({"error":"The version resource does not start with a VS_VERSION_INFO block","code":"malformed"})"));
    cases.push_back(BrokenRecord(
        "a translation longer than its block", [](VersionBlock& record) { record.children[1].children[0].valueLength = 100; },
        std::string("{") + kFixedPart + R"(,"string_tables":[{"key":"040904B0","language":1033,"code_page":1200,"strings":[)"
            R"({"key":"CompanyName","value":"Vantor"},{"key":"FileVersion","value":"1.2.3.4"}]}],)"
            R"("translations":[{"error":"The Translation value at offset 312: its length 100 passes its block's end at offset 316","code":"malformed"}]})"));
    cases.push_back(BrokenRecord(
        "a fixed part without its signature", [](VersionBlock& record) { record.value[0] = 0; },
        R"({"fixed":{"error":"The fixed part of the version record has the signature 0xFEEF0400 where 0xFEEF04BD belongs","code":"malformed"},)"
        R"("string_tables":[{"key":"040904B0","language":1033,"code_page":1200,"strings":[)"
        R"({"key":"CompanyName","value":"Vantor"},{"key":"FileVersion","value":"1.2.3.4"}]}],)" + std::string(kTranslations) + "}"));
    {
        // The last string ends in the middle of a unit: every block around it is 3 bytes shorter.
        VersionBlock record = VersionRecord({StringEntry(u"Comments", u"ab")}, false);
        const auto shorten = [](VersionBlock& block) { block.length = static_cast<uint16_t>(EncodeVersionBlock(block).size() - 3); };
        shorten(record.children[0].children[0].children[0]);
        shorten(record.children[0].children[0]);
        shorten(record.children[0]);
        shorten(record);
        const std::vector<uint8_t> data = EncodeVersionBlock(record);
        OneResourceImage image(16, data);
        cases.push_back({"a string of an odd number of bytes", image.image.Build(),
                         kOneResourceTree + ReadableType(16, "RT_VERSION", data.size()) + "]}," +
                             OneVersion(std::string("{") + kFixedPart +
                                        R"(,"string_tables":[{"key":"040904B0","language":1033,"code_page":1200,"strings":[)"
                                        R"({"key":"Comments","value":"a�"}]}],"translations":[]})")});
    }
    {
        const std::string text = "<assembly><file>\xFF</assembly>";
        OneResourceImage image(24, Bytes(text));
        cases.push_back({"a manifest that is not XML", image.image.Build(),
                         kOneResourceTree + ReadableType(24, "RT_MANIFEST", text.size()) + R"(]},"manifest":{"size":)" +
                             std::to_string(text.size()) + R"(,"text":"<assembly><file>�</assembly>","error":"The manifest is not well-formed XML","code":"malformed"})"});
    }
    {
        // A document type declaration, even one whose entity would expand to a single character,
        // ends the parse before its entities are read.
        const std::string text =
            R"(<!DOCTYPE assembly [<!ENTITY a "x">]><assembly><requestedExecutionLevel level="&a;"/></assembly>)";
        OneResourceImage image(24, Bytes(text));
        cases.push_back({"a manifest with a document type declaration", image.image.Build(),
                         kOneResourceTree + ReadableType(24, "RT_MANIFEST", text.size()) + R"(]},"manifest":{"size":)" +
                             std::to_string(text.size()) + R"(,"text":)" + Json(text) +
                             R"(,"error":"The manifest holds a document type declaration, which manifests have none of; it is not parsed",)"
                             R"("code":"limit"})"});
    }
    {
        // Longer than the cap: the text stops after 65,536 bytes, in the middle of the document.
        const std::string text = "<assembly>" + std::string(70000, ' ') + "</assembly>";
        OneResourceImage image(24, Bytes(text));
        cases.push_back({"a manifest longer than the cap", image.image.Build(),
                         R"("resources":{"rva":8192,"size":70144,"file_offset":1536,"types":[)" +
                             ReadableType(24, "RT_MANIFEST", text.size()) + R"(]},"manifest":{"size":70021,"text":)" +
                             Json(text.substr(0, 65536)) +
                             R"(,"cut":"The manifest holds 70021 bytes; the text and the parse stop after the first 65536",)"
                             R"("error":"The manifest is not well-formed XML","code":"malformed"})"});
    }
    return cases;
}

TEST(JsonResources, EachTreeGivesItsMembers) {
    for (const TreeCase& c : TreeCases()) {
        // Each tree is broken, never the image around it (which seeds the fuzzer, too).
        vantor::PeFile pe;
        ASSERT_TRUE(testing_support::LoadImage(pe, c.image)) << c.name;
        const std::string path = TemporaryPath();
        ASSERT_TRUE(testing_support::WriteImage(path, c.image));
        // Asked alone: its members then end the object.
        const auto result = RunJsonTool({"--only", "resources", path});
        const size_t start = result.output.find(R"(,"resources":)");
        ASSERT_NE(start, std::string::npos) << c.name << "\n" << result.output;
        const std::string members = result.output.substr(start + 1);
        const std::string expected = c.members + "}\n";
        EXPECT_EQ(members, expected) << c.name << "\n" << FirstDifference(members, expected);
        EXPECT_EQ(result.status, 0) << c.name;
    }
}

// --- every version record ----------------------------------------------------------------------

// A version type whose names (each an id and its languages) hold a record each, whose CompanyName
// tells the name and the language apart: "1/1033".
std::vector<uint8_t> VersionsImage(const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& names) {
    ImageBuilder image = PlainImage();
    vantor::builder::ResourceType versions{{16, {}}, {}};
    for (const auto& [id, languages] : names) {
        ResourceName name{{id, {}}, {}};
        for (uint32_t language : languages) {
            const std::string company = std::to_string(id) + "/" + std::to_string(language);
            name.languages.push_back(
                {language, EncodeVersionBlock(VersionRecord({StringEntry(u"CompanyName", {company.begin(), company.end()})})), 0});
        }
        versions.names.push_back(std::move(name));
    }
    PlaceResourceSection(image, kResourceRva, {versions});
    return image.Build();
}

// Each entry of `versions` as "name/language", with a star on the one shown first; then the
// CompanyName of `version`.
std::string ShownVersions(const std::vector<uint8_t>& image) {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteFile(path, image));
    const auto object = nlohmann::ordered_json::parse(RunJsonTool({"--only", "resources", path}).output);
    const auto company = [](const nlohmann::ordered_json& record) {
        return record["string_tables"][0]["strings"][0]["value"].get<std::string>();
    };
    std::string shown;
    EXPECT_FALSE(object["versions"].contains("cut"));
    for (const auto& entry : object["versions"]["entries"]) {
        shown += company(entry) + (entry["shown_first"].get<bool>() ? "*" : "") + " ";
    }
    return shown + "version " + company(object["version"]);
}

// The record Windows shows is the one of name 1 (VS_VERSION_INFO) in the first language the
// resource loader tries for a neutral request on an English (United States) system: neutral,
// English (United States), English; else the first.
TEST(JsonResources, VersionShownFirstAmongEveryRecord) {
    const struct {
        const char* name;
        std::vector<std::pair<uint32_t, std::vector<uint32_t>>> names;
        std::string shown;
    } cases[] = {
        {"one record", {{1, {1033}}}, "1/1033* version 1/1033"},
        {"English (United States) before languages that come first in the tree", {{1, {1, 1031, 1033, 2052}}},
         "1/1 1/1031 1/1033* 1/2052 version 1/1033"},
        {"the neutral language before English", {{1, {0, 9, 1033}}}, "1/0* 1/9 1/1033 version 1/0"},
        {"English with the neutral sublanguage", {{1, {7, 9, 1031}}}, "1/7 1/9* 1/1031 version 1/9"},
        {"none of them: the first", {{1, {1031, 1036}}}, "1/1031* 1/1036 version 1/1031"},
        {"name 1 before another name in English", {{1, {1031}}, {2, {1033}}}, "1/1031* 2/1033 version 1/1031"},
        {"no name 1: every name", {{2, {1031}}, {3, {1033}}}, "2/1031 3/1033* version 3/1033"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownVersions(VersionsImage(c.names)), c.shown) << c.name;
}

// An entry whose data cannot be read is listed with its error and never shown, even in the
// language shown first.
TEST(JsonResources, VersionsListAnUnreadableEntry) {
    ImageBuilder image = PlainImage();
    const std::vector<uint8_t> record = EncodeVersionBlock(VersionRecord({}));
    const ResourceLayout layout =
        PlaceResourceSection(image, kResourceRva, {{{16, {}}, {{{1, {}}, {{1031, record, 0}, {1033, record, 0}}}}}});
    const uint32_t english = kResourceFileOffset + layout.dataEntries[1];
    image.PlaceU32(english + 4, 0x100000);  // its data's size passes the end of the file
    const std::vector<uint8_t> built = image.Build();
    const uint32_t englishData = built[english] | built[english + 1] << 8 | built[english + 2] << 16 | built[english + 3] << 24;
    char offset[16];
    std::snprintf(offset, sizeof offset, "0x%X", englishData - kResourceRva + kResourceFileOffset);
    const std::string members = std::string("{") + kFixedPart +
                                R"(,"string_tables":[{"key":"040904B0","language":1033,"code_page":1200,"strings":[]}],)" +
                                kTranslations + "}";
    const std::string path = TemporaryPath();
    ASSERT_TRUE(WriteFile(path, built));
    const std::string output = RunJsonTool({"--only", "resources", path}).output;
    const std::string expected = R"("version":)" + members + R"(,"versions":{"entries":[{"id":1,"language":1031,)"
                                 R"("shown_first":true,)" + members.substr(1) +
                                 R"(,{"id":1,"language":1033,"shown_first":false,"error":"Resource data at file offset )" +
                                 offset + R"( (1048576 bytes) passes the end of the file","code":"outside_file"}]}})" + "\n";
    const size_t start = output.find(R"("version":)");
    ASSERT_NE(start, std::string::npos) << output;
    EXPECT_EQ(output.substr(start), expected) << FirstDifference(output.substr(start), expected);
}

// A tree of more than 1,024 records lists 1,024 of them; one that repeats a large record stops at
// 4 MiB of record data; each says so.
TEST(JsonResources, VersionsStopAtTheCaps) {
    ImageBuilder many = PlainImage();
    vantor::builder::ResourceType small = SingleResource({16, {}}, {1, {}}, 0, {0});
    for (uint32_t language = 1; language < 1025; ++language) small.names[0].languages.push_back({language, {0}, 0});
    PlaceResourceSection(many, kResourceRva, {small});
    const std::string manyPath = TemporaryPath();
    ASSERT_TRUE(WriteFile(manyPath, many.Build()));
    const auto manyObject = nlohmann::ordered_json::parse(RunJsonTool({"--only", "resources", manyPath}).output);
    EXPECT_EQ(manyObject["versions"]["entries"].size(), 1024u);
    EXPECT_EQ(manyObject["versions"]["cut"],
              "The version resources hold more than 1024 records or 4194304 bytes of record data; the list stops after 1024 records");

    ImageBuilder image = PlainImage();
    vantor::builder::ResourceType versions = SingleResource({16, {}}, {1, {}}, 0, std::vector<uint8_t>(65535, 0));
    for (uint32_t language = 1; language < 65; ++language) versions.names[0].languages.push_back({language, {0}, 0});
    const ResourceLayout layout = PlaceResourceSection(image, kResourceRva, {versions});
    const std::vector<uint8_t> first = image.Build();
    const uint32_t firstEntry = kResourceFileOffset + layout.dataEntries[0];
    for (uint32_t entry : layout.dataEntries) {  // every entry points at the first one's data
        for (uint32_t field = 0; field < 8; ++field) image.Place(kResourceFileOffset + entry + field, {first[firstEntry + field]});
    }
    const std::string path = TemporaryPath();
    ASSERT_TRUE(WriteFile(path, image.Build()));
    const auto object = nlohmann::ordered_json::parse(RunJsonTool({"--only", "resources", path}).output);
    EXPECT_EQ(object["versions"]["entries"].size(), 64u);
    EXPECT_EQ(object["versions"]["cut"],
              "The version resources hold more than 1024 records or 4194304 bytes of record data; the list stops after 64 records");
}

// A root of 65,537 entries: the walk reads 65,536 of them and says that it stopped.
TEST(JsonResources, TheEntryCapCutsAndSaysSo) {
    ImageBuilder image = PlainImage();
    const uint32_t entries = 65537;
    image.AddSection(".rsrc", kResourceRva, 16 + 8 * entries, kResourceFileOffset, 16 + 8 * entries, 0x40000040);
    image.SetDataDirectory(2, kResourceRva, 16 + 8 * entries);
    image.PlaceU16(kResourceFileOffset + 12, 2);
    image.PlaceU16(kResourceFileOffset + 14, 0xFFFF);
    vantor::PeFile pe;
    ASSERT_TRUE(testing_support::LoadImage(pe, image.Build()));
    vantor::ResourceTree tree;
    const std::optional<vantor::ReadError> error = vantor::ReadResourceTree(pe, tree);
    ASSERT_FALSE(error) << error->message;
    EXPECT_EQ(tree.types.size(), 65536u);
    EXPECT_EQ(tree.cut, "The resource tree holds more than 65536 entries; the walk stopped there");
}

}  // namespace

namespace {

// A string table's key gives `language` and `code_page` when it is eight hexadecimal digits and
// nothing else: signs, "0x" and spaces, which a scanf conversion would read as digits, do not.
TEST(JsonResources, TableKeyOfEightHexDigitsOnly) {
    const struct {
        std::u16string key;
        std::string table;  // the string table's object
    } cases[] = {
        {u"040904B0", R"({"key":"040904B0","language":1033,"code_page":1200,"strings":[]})"},
        {u"040904b0", R"({"key":"040904b0","language":1033,"code_page":1200,"strings":[]})"},
        {u"FFFFffff", R"({"key":"FFFFffff","language":65535,"code_page":65535,"strings":[]})"},
        {u"+409-4b0", R"({"key":"+409-4b0","strings":[]})"},
        {u"0x1F0x2F", R"({"key":"0x1F0x2F","strings":[]})"},
        {u" 409 4b0", R"({"key":" 409 4b0","strings":[]})"},
        {u"040904B", R"({"key":"040904B","strings":[]})"},
        {u"040904B00", R"({"key":"040904B00","strings":[]})"},
        {u"0409\u00e94B0", R"({"key":"0409é4B0","strings":[]})"},
    };
    for (const auto& c : cases) {
        const uint16_t version[4] = {1, 0, 0, 0};
        const VersionBlock record = MakeVersionBlock(u"VS_VERSION_INFO", FixedFileInfo(version, version, 0, 0x40004, 1, 0), 0,
                                                     {MakeVersionBlock(u"StringFileInfo", {}, 1, {MakeVersionBlock(c.key, {}, 1)})});
        OneResourceImage image(16, EncodeVersionBlock(record));
        const std::string path = TemporaryPath();
        ASSERT_TRUE(testing_support::WriteImage(path, image.image.Build()));
        const auto object = nlohmann::ordered_json::parse(RunJsonTool({path}).output);
        EXPECT_EQ(object["version"]["string_tables"][0].dump(), c.table) << c.table;
    }
}

}  // namespace
