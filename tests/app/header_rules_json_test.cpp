// SPDX-License-Identifier: Apache-2.0
// vantor-json on files whose headers break a rule of the strict load: the load's error stands, at
// the top and in `validation`, and the other members answer from what a lenient reading finds.
// One table of whole objects, from 97 and 65,535 sections to files cut before their magic.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder/image_builder.h"
#include "builder/import_builder.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_cases.h"
#include "tests/support/run_tool.h"

namespace {

using vantor::builder::ByName;
using vantor::builder::ImageBuilder;
using vantor::builder::PlaceImportDirectory;
using vantor::builder::WriteFile;
using testing_support::ExpectEachRun;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;

constexpr uint32_t kSectionTable = 0x80 + 24 + 224;  // the builder's PE32 layout
constexpr uint32_t kSectionEntry = 40;
constexpr char kQuestions[] = "validation,entry_point,imports,imphash,overlay";

// `count` sections: count - 1 empty ones of a page each, then `.idata`, whose raw data follows the
// table and holds an import directory and the entry point. The last entry is the only one that
// translates its addresses to the file.
ImageBuilder ManySections(uint32_t count) {
    ImageBuilder image;
    const uint32_t headersEnd = (kSectionTable + count * kSectionEntry + 0x1FF) / 0x200 * 0x200;
    for (uint32_t i = 0; i + 1 < count; ++i) image.AddSection(".e", 0x1000 + i * 0x1000, 0x1000, 0, 0);
    const uint32_t lastRva = 0x1000 + (count - 1) * 0x1000;
    image.AddSection(".idata", lastRva, 0x1000, headersEnd, 0x200);
    PlaceImportDirectory(image, lastRva, {{"KERNEL32.dll", {ByName("ExitProcess", 350)}}});
    image.optionalHeader32.SizeOfHeaders = headersEnd;
    image.optionalHeader32.AddressOfEntryPoint = lastRva + 0x100;
    return image;
}

struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::string output;  // the whole object, after the file's name
    int status;
};

std::string Object(const std::string& error, const std::string& code, uint32_t size, const std::string& members) {
    return R"("error":")" + error + R"(","code":")" + code + R"(","size":)" + std::to_string(size) +
           R"(,"kind":"PE32","validation":{"valid":false,"error":")" + error + R"(","code":")" + code + R"("},)" +
           members + "}\n";
}

TEST(HeaderRulesJson, MembersAnswerPastABrokenHeaderRule) {
    const std::string imports = R"("imports":{"size":40,"rva":%RVA%,"file_offset":%OFF%,"dlls":[{"name":"KERNEL32.dll",)"
                                R"("functions":[{"name":"ExitProcess","hint":350}]}]},)"
                                R"("imphash":{"md5":"f9ade0aa18f660a34a4fa23392e21838"})";
    const auto withImports = [&](uint32_t rva, uint32_t offset, uint32_t fileSize) {
        std::string text = R"("entry_point":{"rva":)" + std::to_string(rva + 0x100) + R"(,"file_offset":)" +
                           std::to_string(offset + 0x100) + "}," + imports + R"(,"overlay":{"file_offset":)" +
                           std::to_string(fileSize) + R"(,"size":0})";
        text.replace(text.find("%RVA%"), 5, std::to_string(rva));
        text.replace(text.find("%OFF%"), 5, std::to_string(offset));
        return text;
    };
    const std::string tooMany = "Number of sections exceeds 96 limit. Error loading PE headers.";
    const std::string tableCut = "Read error. Could not read all sections. Error loading PE headers.";
    const std::string alignmentZero =
        "Section or File alignment is zero. Error adjusting section headers. Not a valid PE file.";
    const auto offsetAfterTable = [](uint32_t count) { return (kSectionTable + count * kSectionEntry + 0x1FF) / 0x200 * 0x200; };

    std::vector<Case> cases;
    cases.push_back({"97 sections", ManySections(97).Build(),
                     Object(tooMany, "malformed", offsetAfterTable(97) + 0x200,
                            withImports(0x61000, offsetAfterTable(97), offsetAfterTable(97) + 0x200)),
                     1});
    cases.push_back({"65,535 sections, the most the field holds", ManySections(65535).Build(),
                     Object(tooMany, "malformed", offsetAfterTable(65535) + 0x200,
                            withImports(0xFFFF000, offsetAfterTable(65535), offsetAfterTable(65535) + 0x200)),
                     1});
    {
        // The file ends inside the third entry: the two whole ones are read.
        ImageBuilder image;
        image.AddSection(".a", 0x1000, 0x1000, 0, 0);
        image.AddSection(".b", 0x2000, 0x1000, 0, 0);
        image.AddSection(".c", 0x3000, 0x1000, 0, 0);
        image.optionalHeader32.AddressOfEntryPoint = 0x2010;
        image.fileSize = kSectionTable + 2 * kSectionEntry + 20;
        cases.push_back({"a section table the file ends in", image.Build(),
                         Object(tableCut, "outside_file", image.fileSize,
                                // .b holds the entry point and no raw data: its file offset is rva - 0x2000
                                R"("entry_point":{"rva":8208,"file_offset":16},"imports":{"error":"File has no import table","code":"absent"},)"
                                R"("imphash":{"error":"File has no import table","code":"absent"},"overlay":{"file_offset":376,"size":100})"),
                         1});
        image.fileSize = kSectionTable - 8;  // the optional header's last directory entry is cut too
        cases.push_back({"a section table past the end of the file", image.Build(),
                         Object(tableCut, "outside_file", image.fileSize,
                                // no entry: every RVA is its own offset; the optional header passes the end
                                // of the file, so nothing described ends inside it
                                R"("entry_point":{"rva":8208,"file_offset":8208},"imports":{"error":"File has no import table","code":"absent"},)"
                                R"("imphash":{"error":"File has no import table","code":"absent"},"overlay":{"file_offset":0,"size":368})"),
                         1});
    }
    {
        ImageBuilder image = ManySections(2);
        image.optionalHeader32.FileAlignment = 0;
        cases.push_back({"a file alignment of zero", image.Build(),
                         Object(alignmentZero, "malformed", 0x400, withImports(0x2000, 0x200, 0x400)), 1});
    }
    {
        ImageBuilder image = ManySections(2);
        image.fileSize = 0x80 + 24 + 1;  // within the Magic field
        cases.push_back({"a file cut in the optional header's Magic field", image.Build(),
                         R"("error":"Failed to read Magic field from PE Header. Error loading PE headers.","code":"outside_file"})"
                         "\n",
                         1});
        image.fileSize = 0;
        image.optionalHeader32.Magic = 0x20C;
        cases.push_back({"an unknown Magic", image.Build(),
                         R"("error":"This is Unknown PE file. Error loading PE headers.","code":"malformed"})"
                         "\n",
                         1});
    }
    ExpectEachRun(cases, [](const Case& c) {
        const std::string path = TemporaryPath();
        EXPECT_TRUE(WriteFile(path, c.image));
        testing_support::ToolResult result = RunJsonTool({"--only", kQuestions, path});
        const std::string prefix = R"({"file":")" + path + R"(",)";
        if (result.output.compare(0, prefix.size(), prefix) == 0) result.output.erase(0, prefix.size());
        return result;
    });
}

}  // namespace
