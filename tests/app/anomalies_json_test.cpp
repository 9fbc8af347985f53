// SPDX-License-Identifier: Apache-2.0
// vantor-json's `anomalies` on crafted images: one table in which each code has an image that
// shows it and one near it that does not, each compared as the whole member; every loader rule
// broken by one image, in the validator's order; the cap on the list.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/image_builder.h"
#include "builder/import_builder.h"
#include "tests/support/run_tool.h"

namespace {

using vantor::builder::ByName;
using vantor::builder::ByOrdinal;
using vantor::builder::ImageBuilder;
using vantor::builder::PlaceImportDirectory;
using vantor::builder::WriteFile;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;

constexpr uint32_t kOptionalHeader = 0x80 + 24;  // the builder's PE header lies at 0x80
constexpr uint32_t kFileHeader = 0x80 + 4;
constexpr uint32_t kSectionTable = kOptionalHeader + 224;
constexpr char kNone[] = R"({"findings":[]})";

// A sound image: .text (code, executable) holds the entry point at 0x1010; the headers end where
// its raw data starts; SizeOfImage is its end; no checksum; a time stamp of 2020.
ImageBuilder Clean() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    image.optionalHeader32.AddressOfEntryPoint = 0x1010;
    return image;
}

ImageBuilder With(const std::function<void(ImageBuilder&)>& edit, ImageBuilder image = Clean()) {
    edit(image);
    return image;
}

std::string Anomalies(const std::vector<uint8_t>& image) {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteFile(path, image));
    const auto object = nlohmann::ordered_json::parse(RunJsonTool({"--only", "anomalies", path}).output, nullptr, false);
    if (!object.is_object() || !object.contains("anomalies")) return "no member anomalies";
    return object["anomalies"].dump();
}

std::string One(const std::string& code, const std::string& text, const char* where, uint32_t at) {
    return R"({"findings":[{"code":")" + code + R"(","text":")" + text + R"(",")" + where + R"(":)" +
           std::to_string(at) + "}]}";
}

// Bytes of the most entropy: every value equally often.
std::vector<uint8_t> EveryValue(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
    return bytes;
}

// A small image appended to the file as its overlay: "MZ", e_lfanew 0x40, "PE\0\0" there.
std::vector<uint8_t> AppendedImage() {
    std::vector<uint8_t> bytes(0x48, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[0x3C] = 0x40;
    bytes[0x40] = 'P';
    bytes[0x41] = 'E';
    return bytes;
}

// A PE32 TLS directory at 0x1100 whose callback list, at 0x1120 when `callbacks` is not empty,
// holds those addresses and its zero entry.
ImageBuilder WithTls(const std::vector<uint32_t>& callbacks) {
    ImageBuilder image = Clean();
    constexpr uint32_t kBase = 0x400000;
    const uint32_t directory = image.FileOffsetOf(0x1100);
    image.PlaceU32(directory, kBase + 0x1140);      // StartAddressOfRawData
    image.PlaceU32(directory + 4, kBase + 0x1150);  // EndAddressOfRawData
    image.PlaceU32(directory + 8, kBase + 0x1160);  // AddressOfIndex
    image.PlaceU32(directory + 12, callbacks.empty() ? 0 : kBase + 0x1120);
    uint32_t at = image.FileOffsetOf(0x1120);
    for (uint32_t callback : callbacks) {
        image.PlaceU32(at, callback);
        at += 4;
    }
    image.SetDataDirectory(9, 0x1100, 24);
    return image;
}

struct Case {
    const char* name;
    ImageBuilder shows;
    std::string expected;   // the member of the image that shows the code
    ImageBuilder doesNot;   // an image near it that does not
};

TEST(AnomaliesJson, EachTriageCodeShowsWhereItShouldAndNowhereElse) {
    const std::vector<Case> cases = {
        {"entry point in no section", With([](ImageBuilder& i) { i.optionalHeader32.AddressOfEntryPoint = 0x5000; }),
         One("entry_point_outside_sections", "The entry point lies in no section", "rva", 0x5000),
         With([](ImageBuilder& i) { i.optionalHeader32.AddressOfEntryPoint = 0x1FFF; })},
        {"entry point in the headers", With([](ImageBuilder& i) { i.optionalHeader32.AddressOfEntryPoint = 0x100; }),
         One("entry_point_in_headers", "The entry point lies in the headers", "rva", 0x100),
         With([](ImageBuilder& i) { i.optionalHeader32.AddressOfEntryPoint = 0; })},  // a DLL without one
        {"entry point in a data section", With([](ImageBuilder& i) { i.sections[0].Characteristics = 0x40000040; }),
         One("entry_point_not_executable", "The entry point lies in a section that is not executable", "rva", 0x1010),
         With([](ImageBuilder& i) { i.sections[0].Characteristics = 0x20000000; })},  // executable alone
        {"entry point in the last of two sections",
         With([](ImageBuilder& i) { i.optionalHeader32.AddressOfEntryPoint = 0x2010; },
              With([](ImageBuilder& i) { i.AddSection(".pack", 0x2000, 0x1000, 0x600, 0x200); })),
         One("entry_point_in_last_section", "The entry point lies in the last section", "rva", 0x2010),
         With([](ImageBuilder& i) { i.AddSection(".pack", 0x2000, 0x1000, 0x600, 0x200); })},
        {"a writable executable section", With([](ImageBuilder& i) { i.sections[0].Characteristics = 0xE0000020; }),
         One("section_writable_executable", "Section 1 is both writable and executable", "rva", 0x1000),
         With([](ImageBuilder& i) { i.AddSection(".data", 0x2000, 0x1000, 0x600, 0x200, 0xC0000040); })},  // writable data
        {"raw data past the end of the file",
         With([](ImageBuilder& i) { i.AddSection(".data", 0x2000, 0x1000, 0x600, 0x400, 0xC0000040); i.fileSize = 0x800; }),
         // the loader's rule breaks too: the adjusted table keeps the declared size
         R"({"findings":[{"code":"loader_section_outside_file","text":"Section 2 cannot pass outside of file.","file_offset":)" +
             std::to_string(kSectionTable + 40) +
             R"(},{"code":"section_raw_data_past_end","text":"Section 2's raw data passes the end of the file","file_offset":1536}]})",
         With([](ImageBuilder& i) { i.AddSection(".data", 0x2000, 0x1000, 0x600, 0x400, 0xC0000040); })},
        {"overlapping sections",
         With([](ImageBuilder& i) { i.AddSection(".data", 0x1800, 0x800, 0x600, 0x200, 0xC0000040); }),
         R"({"findings":[{"code":"loader_section_not_valid","text":"Section 2 not valid.","file_offset":)" +
             std::to_string(kSectionTable + 40) +
             R"(},{"code":"sections_overlap","text":"Section 2 overlaps a section before it in memory","rva":6144},)"
             // .data takes a whole page from 0x1800 in memory: the image ends at 0x3000
             R"({"code":"size_of_image_mismatch","text":"SizeOfImage is not the end of the last section, aligned","file_offset":)" +
             std::to_string(kOptionalHeader + 56) + "}]}",
         With([](ImageBuilder& i) { i.AddSection(".data", 0x2000, 0x800, 0x600, 0x200, 0xC0000040); })},
        {"a stored checksum that is not the file's", With([](ImageBuilder& i) { i.optionalHeader32.CheckSum = 0x1234; }),
         One("checksum_mismatch", "The stored checksum is not the file's", "file_offset", kOptionalHeader + 64),
         Clean()},  // a checksum of 0 is never checked
        {"SizeOfImage a page beyond the sections", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfImage = 0x2001; }),
         // the loader's rule of a page left over breaks too
         R"({"findings":[{"code":"loader_image_larger_than_sections","text":"Section alignment divided 4096 is less or equal to image pages.","file_offset":)" +
             std::to_string(kOptionalHeader) +
             R"(},{"code":"size_of_image_mismatch","text":"SizeOfImage is not the end of the last section, aligned","file_offset":)" +
             std::to_string(kOptionalHeader + 56) + "}]}",
         Clean()},
        {"SizeOfHeaders past the first section's data", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfHeaders = 0x600; }),
         One("size_of_headers_mismatch", "SizeOfHeaders does not hold the section table or passes the first section's data",
             "file_offset", kOptionalHeader + 60),
         With([](ImageBuilder& i) { i.optionalHeader32.SizeOfHeaders = kSectionTable + 40; })},  // the table's end
        {"an unprintable section name", With([](ImageBuilder& i) { i.sections[0].Name[1] = 0x07; }),
         One("section_name_unprintable", "Section 1's name holds unprintable bytes", "file_offset", kSectionTable),
         With([](ImageBuilder& i) { i.sections[0].Name[7] = '~'; })},
        {"a time stamp of zero", With([](ImageBuilder& i) { i.fileHeader.TimeDateStamp = 0; }),
         One("time_stamp_zero", "The file header's time stamp is zero", "file_offset", kFileHeader + 4),
         With([](ImageBuilder& i) { i.fileHeader.TimeDateStamp = 1; })},
        {"a time stamp in 2097", With([](ImageBuilder& i) { i.fileHeader.TimeDateStamp = 0xF0000000; }),
         One("time_stamp_in_future", "The file header's time stamp lies in the future", "file_offset", kFileHeader + 4),
         Clean()},
        {"two TLS callbacks", WithTls({0x401010, 0x401020}),
         One("tls_callbacks", "2 TLS callbacks run before the entry point", "rva", 0x1010),
         WithTls({})},  // thread-local data without callbacks
        {"imports by ordinal only",
         With([](ImageBuilder& i) { PlaceImportDirectory(i, 0x1100, {{"WS2_32.dll", {ByOrdinal(3), ByOrdinal(23)}}}); }),
         One("imports_only_by_ordinal", "Every imported function is imported by ordinal", "rva", 0x1100),
         With([](ImageBuilder& i) { PlaceImportDirectory(i, 0x1100, {{"WS2_32.dll", {ByOrdinal(3), ByName("socket", 23)}}}); })},
        {"an executable section of the most entropy", With([](ImageBuilder& i) { i.Place(0x400, EveryValue(0x200)); }),
         One("section_packed", "Executable section 1 has an entropy above 7.2: packed or encrypted", "rva", 0x1000),
         With([](ImageBuilder& i) {
             i.Place(0x400, EveryValue(0x200));
             i.sections[0].Characteristics = 0x40000040;  // data: compressed resources are no packer's mark
             i.optionalHeader32.AddressOfEntryPoint = 0;
         })},
        {"data after the certificate table",
         With([](ImageBuilder& i) { i.SetDataDirectory(4, 0x600, 0x10); i.fileSize = 0x620; }),
         One("data_after_certificate_table", "Data follows the certificate table", "file_offset", 0x610),
         With([](ImageBuilder& i) { i.SetDataDirectory(4, 0x600, 0x10); i.fileSize = 0x610; })},
        {"an image appended as overlay", With([](ImageBuilder& i) { i.Place(0x601, AppendedImage()); }),
         One("pe_header_in_overlay", "The overlay holds a PE image", "file_offset", 0x601),
         With([](ImageBuilder& i) {
             std::vector<uint8_t> noSignature = AppendedImage();
             noSignature[0x40] = 'N';  // an NE header is no PE image
             i.Place(0x601, noSignature);
         })},
    };
    ASSERT_EQ(Anomalies(Clean().Build()), kNone);
    for (const Case& c : cases) {
        EXPECT_EQ(Anomalies(c.shows.Build()), c.expected) << c.name;
        EXPECT_EQ(Anomalies(c.doesNot.Build()), kNone) << c.name << ": the image near it";
    }
}

// The codes of the findings, in order.
std::string Codes(const std::vector<uint8_t>& image) {
    const auto member = nlohmann::json::parse(Anomalies(image), nullptr, false);
    std::string codes;
    if (!member.is_object()) return "no member anomalies";
    for (const auto& finding : member["findings"]) codes += (codes.empty() ? "" : ",") + finding["code"].get<std::string>();
    return codes;
}

TEST(AnomaliesJson, EveryLoaderRuleBroken) {
    struct RuleCase {
        const char* name;
        ImageBuilder image;
        const char* codes;
    };
    const std::vector<RuleCase> cases = {
        {"machine zero, not executable",
         With([](ImageBuilder& i) {
             i.fileHeader.Machine = 0;
             i.fileHeader.Characteristics = 0x0100;
         }),
         "loader_machine_zero,loader_not_executable"},
        {"PE header at 0x82", With([](ImageBuilder& i) { i.dosHeader.e_lfanew = 0x82; }), "loader_pe_offset_not_dword_aligned"},
        {"no optional header", With([](ImageBuilder& i) { i.fileHeader.SizeOfOptionalHeader = 0; }, ImageBuilder()),
         "loader_optional_header_size_zero"},
        {"SizeOfImage too large, ImageBase unaligned",
         With([](ImageBuilder& i) {
             i.optionalHeader32.SizeOfImage = 0x77000001;
             i.optionalHeader32.ImageBase = 0x401000;
         }),
         "loader_image_too_large,loader_image_base_not_64k_aligned,loader_image_larger_than_sections,size_of_image_mismatch"},
        {"file alignment above section alignment",
         With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x2000; }),
         "loader_section_alignment_below_file_alignment"},
        {"file alignment 0x100 below section alignment 0x1000",
         With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x100; }), "loader_file_alignment_not_512"},
        {"file alignment 0x600", With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x600; }),
         "loader_file_alignment_not_power_of_two"},
        {"file alignment 0", With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0; }),
         "loader_alignment_zero"},
        {"headers of three pages in an image of two", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfHeaders = 0x2400; }),
         "loader_headers_exceed_image,loader_section_not_valid,size_of_headers_mismatch"},
        {"sections 1 and 3 misplaced, each reported once",
         With([](ImageBuilder& i) {
             i.sections[0].VirtualAddress = 0x2000;
             i.AddSection(".b", 0x3000, 0x1000, 0, 0, 0x40000040);
             i.AddSection(".c", 0x5000, 0x1000, 0, 0, 0x40000040);
             i.optionalHeader32.AddressOfEntryPoint = 0x2010;
         }),
         // SizeOfImage reaches .c, so two pages are left over
         "loader_section_not_valid,loader_section_not_valid,loader_image_larger_than_sections"},
        {"section alignment 0x200, a section not as in the file",
         With([](ImageBuilder& i) {
             i.optionalHeader32.SectionAlignment = 0x200;
             i.optionalHeader32.SizeOfImage = 0x600;
             i.sections[0].VirtualAddress = 0x400;
             i.sections[0].Misc.VirtualSize = 0x201;
             i.optionalHeader32.AddressOfEntryPoint = 0x410;
         }),
         // below a page the virtual size is not rounded: the image ends at 0x601, aligned 0x800
         "loader_section_not_as_in_file,size_of_image_mismatch"},
        {"import directory in no section", With([](ImageBuilder& i) { i.SetDataDirectory(1, 0x3000, 0x28); }),
         "loader_import_table_outside_sections"},
        {"97 sections", With([](ImageBuilder& i) {
             // two pages of headers for the table, then 97 sections of a page, the first with raw data
             i.optionalHeader32.SizeOfHeaders = 0x1200;
             i.AddSection(".text", 0x2000, 0x1000, 0x1200, 0x200);
             for (uint32_t n = 1; n < 97; ++n) i.AddSection(".e", 0x2000 + n * 0x1000, 0x1000, 0, 0, 0x40000040);
             i.optionalHeader32.AddressOfEntryPoint = 0x2010;
         }, ImageBuilder()),
         "loader_too_many_sections"},
    };
    for (const RuleCase& c : cases) EXPECT_EQ(Codes(c.image.Build()), c.codes) << c.name;
}

TEST(AnomaliesJson, AnOverlayHeaderOffsetDoesNotWrapOntoTheImagesOwnHeader) {
    // "MZ" in the overlay whose e_lfanew, added to its offset, wraps past 2^32 to 0x80, where the
    // image's own "PE\0\0" lies: no image is appended.
    std::vector<uint8_t> wrapping = AppendedImage();
    const uint32_t lfanew = 0x80u - 0x601u;  // wraps
    for (int byte = 0; byte < 4; ++byte) wrapping[0x3C + byte] = static_cast<uint8_t>(lfanew >> (8 * byte));
    EXPECT_EQ(Anomalies(With([&](ImageBuilder& i) { i.Place(0x601, wrapping); }).Build()), kNone);
}

TEST(AnomaliesJson, TheListStopsAt4096Findings) {
    // 5,000 writable executable sections of no size: a finding each, and the list says it stops.
    ImageBuilder image = Clean();
    for (int n = 0; n < 5000; ++n) image.AddSection(".w", 0x2000, 0, 0, 0, 0xE0000020);
    image.optionalHeader32.SizeOfHeaders = 0x31000;
    image.sections[0].PointerToRawData = 0x31000;
    image.Place(0x31000, std::vector<uint8_t>(0x200));
    const auto member = nlohmann::json::parse(Anomalies(image.Build()), nullptr, false);
    ASSERT_TRUE(member.is_object());
    EXPECT_EQ(member["findings"].size(), 4096u);
    EXPECT_EQ(member.value("capped", false), true);
}

}  // namespace
