// SPDX-License-Identifier: Apache-2.0
// vantor-json's `hashes` on crafted images, each case comparing the member's whole value. Every
// expected hash was computed from the same bytes by md5sum, sha1sum and sha256sum, python3-pefile's
// section get_hash_md5() and get_hash_sha256(), python3-ssdeep and python3-tlsh.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/image_builder.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"
#include "tests/support/varied_bytes.h"

namespace {

using vantor::builder::ImageBuilder;
using testing_support::FirstDifference;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;
using testing_support::VariedBytes;
using testing_support::SimilarityHashMembers;
using testing_support::WriteImage;

// The digests of no bytes.
const std::string kNoBytes = R"("md5":"d41d8cd98f00b204e9800998ecf8427e",)"
                             R"("sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")";

// The `hashes` member of the file's object when vantor-json is asked `only` (all questions when
// empty).
std::string HashesOf(const std::vector<uint8_t>& image, const std::string& only = "") {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteImage(path, image));
    std::vector<std::string> arguments;
    if (!only.empty()) arguments = {"--only", only};
    arguments.push_back(path);
    const auto object = nlohmann::ordered_json::parse(RunJsonTool(arguments).output, nullptr, false);
    if (!object.is_object() || !object.contains("hashes")) return "no member hashes";
    return object["hashes"].dump();
}

struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::string expected;
};

void ExpectHashes(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const std::string actual = HashesOf(c.image);
        EXPECT_EQ(actual, c.expected) << c.name << "\n" << FirstDifference(actual, c.expected);
    }
}

// A section of raw data, one without, and one that the end of the file cuts in half.
ImageBuilder ThreeSections() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x200, 0x400, 0x200);
    image.Place(0x400, VariedBytes(0x200, 1));
    image.AddSection(".bss", 0x2000, 0x100, 0, 0, 0xC0000080);
    image.AddSection(".data", 0x3000, 0x400, 0x600, 0x400, 0xC0000040);
    image.Place(0x600, VariedBytes(0x200, 2));
    image.fileSize = 0x800;
    return image;
}

// Headers of zeros but for the fields that make the file load: too little variety for TLSH.
ImageBuilder Uniform() {
    ImageBuilder image;
    image.dosHeader = {};
    image.dosHeader.e_magic = 0x5A4D;
    image.dosHeader.e_lfanew = 0x80;
    image.fileHeader = {};
    image.fileHeader.Machine = 0x14C;
    image.fileHeader.SizeOfOptionalHeader = sizeof(vantor::IMAGE_OPTIONAL_HEADER32);
    image.optionalHeader32 = {};
    image.optionalHeader32.Magic = 0x10B;
    image.optionalHeader32.SectionAlignment = 0x1000;
    image.optionalHeader32.FileAlignment = 0x200;
    image.fileSize = 0x200;
    return image;
}

TEST(HashesJson, FileAndSections) {
    ImageBuilder tooShort;
    tooShort.fileSize = 0xC0;  // ends in the optional header, which loads
    ExpectHashes({
        {"three sections", ThreeSections().Build(),
         R"({"md5":"ba40f73c483b8d3b1a3ce2badb92fceb","sha1":"128699a6ef642d2603f3c87273f5b761cd947274",)"
         R"("sha256":"bc23e45035c65340ee284b76021a0d6db1894383c1532a37172c8cd953227ffc",)" +
             SimilarityHashMembers(
                 R"("24:envwPSKBvQOnR9HDqIH/GY25/P/FOlNBn5i1RNAGTllpjIweVEa9:ww60Dr/GZ/HFOlNB56lUSa9")",
                 R"("BC41C68B5B2CDD65C90943B925E703459EE956706BD6633F0B302D500FF5F4E0015756")") +
             R"("sections":[{"name":".text","md5":"1fa1593dd0333d328e352f9c6425d46c",)"
             R"("sha256":"396cf0b899c6e5dcb3d2fd3f9265ef2a47c5e6c378ab9537dbe527d777b06631"},)"
             R"({"name":".bss",)" + kNoBytes + R"(},)"
             R"({"name":".data","md5":"d356ce85aad48596511b6c93f066808d",)"
             R"("sha256":"891dfe5961792255ff45c4adb3436fcbeb3b9e9d531e3aef0cc088acef535d08"}]})"},
        {"bytes too uniform for TLSH", Uniform().Build(),
         R"({"md5":"fe8239d24dd23b3f367bda005707dd3c","sha1":"97867242041183068f075f27e1c1f8de1c95bc71",)"
         R"("sha256":"dcc7415241d073428771240d790b5a1e0d3e2b27fcdc01c2392f90f3e3e78bc7",)" +
             SimilarityHashMembers(
                 R"("3:Gltl9lel+HlZXl/:yuY")",
                 R"({"error":"The file's bytes vary too little for a TLSH hash","code":"absent"})") +
             R"("sections":[]})"},
        {"a file too short for TLSH", tooShort.Build(),
         R"({"md5":"5a1ba4641a0c0bc1aac6fa6d7bd7fd5b","sha1":"9952376d38ef0f5f9837be2636066a97441baa83",)"
         R"("sha256":"93e1a28109b480e40d1119271ecf12861d78b14318f1f248680dcf671d920ee9",)" +
             SimilarityHashMembers(
                 R"("3:WlWUqt/vllnlel+6llkzP/l1vll:idq29+rH")",
                 R"({"error":"The file is shorter than the 256 bytes a TLSH hash needs","code":"absent"})") +
             R"("sections":[]})"},
    });
}

// Sections may share raw data: an identical range is hashed once for all its sections, and the
// sections' hashing stops at twice the file's size (16,384 bytes here), saying so.
TEST(HashesJson, OverlappingSections) {
    ImageBuilder image;
    image.AddSection(".a", 0x1000, 0x1000, 0x400, 0x1C00);  // 7,168 bytes
    image.AddSection(".b", 0x2000, 0x1000, 0x600, 0x1A00);  // 6,656: 13,824 in all
    image.AddSection(".c", 0x3000, 0x1000, 0x800, 0x1800);  // 6,144 would pass the limit
    image.AddSection(".d", 0x4000, 0x1000, 0x400, 0x1C00);  // .a's range: hashed with it
    image.AddSection(".e", 0x5000, 0x1000, 0x1000, 0x10);   // after the limit, however small
    image.Place(0x400, VariedBytes(0x1C00, 3));
    const std::string a = R"("md5":"c052f3a3cf02620519caade76233f655",)"
                          R"("sha256":"5f65beb9c44c8b28d45de8014a272d10c9609dfea15df7e3c010859ab0374103")";
    const std::string notHashed = R"("error":"Not hashed: the sections before it hash twice the file's size","code":"limit")";
    const std::string hashes = HashesOf(image.Build());
    const auto object = nlohmann::ordered_json::parse(hashes);
    EXPECT_EQ(object["sections"].dump(),
              R"([{"name":".a",)" + a + R"(},{"name":".b","md5":"5304f2980276e5164a44782d33b36804",)"
              R"("sha256":"6f9e2a5da80b876a12bd2711dfe6e58efacac1c433ee51de307bb029b991af4f"},)"
              R"({"name":".c",)" + notHashed + R"(},{"name":".d",)" + a + R"(},{"name":".e",)" + notHashed + "}]")
        << hashes;
    EXPECT_EQ(object["cut"], "The sections' raw data adds up to more than twice the file's size: "
                             "the sections past that are not hashed");
}

// 96 sections over the same bytes: hashed once, not cut.
TEST(HashesJson, ManySectionsOverOneRange) {
    ImageBuilder image;
    for (int index = 0; index < 96; ++index) image.AddSection(".same", 0x2000 + 0x1000 * index, 0x200, 0x1200, 0x200);  // after the table
    image.Place(0x1200, VariedBytes(0x200, 4));
    const auto hashes = nlohmann::ordered_json::parse(HashesOf(image.Build()));
    ASSERT_EQ(hashes["sections"].size(), 96u);
    for (const auto& section : hashes["sections"]) EXPECT_EQ(section["md5"], "1314fec77fb756fb49e38d96b83f93b8");
    EXPECT_FALSE(hashes.contains("cut"));
}

// The hashes come from the pass that the checksum and the entropies share, whichever question
// starts it, and from a pass of their own when no other question needs one.
TEST(HashesJson, SameWhicheverQuestionsAreAsked) {
    const std::vector<uint8_t> image = ThreeSections().Build();
    const std::string all = HashesOf(image);
    for (const char* only : {"hashes", "headers,hashes", "sections,hashes", "hashes,imports"}) {
        EXPECT_EQ(HashesOf(image, only), all) << only;
    }
}

}  // namespace
