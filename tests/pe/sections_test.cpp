// SPDX-License-Identifier: Apache-2.0
// Section normalisation, RVA translation and the /f report.
#include <cstring>

#include <gtest/gtest.h>

#include "pe/pe_file.h"
#include "builder/image_builder.h"
#include "tests/support/load_image.h"
#include "tests/support/run_tool.h"

namespace {

// The library under test.
using namespace vantor;

using vantor::builder::ImageBuilder;
using testing_support::kBanner;
using testing_support::LoadImage;
using testing_support::RunOnImage;

// Three fields of one section header, given once as written and once as the adjustment must leave
// them.
struct SectionGeometry {
    uint32_t virtualSize;
    uint32_t sizeOfRawData;
    uint32_t pointerToRawData;
};

struct NormalisationCase {
    const char* name;
    uint32_t sectionAlignment;
    uint32_t fileAlignment;
    uint32_t fileSize;
    SectionGeometry asRead;
    SectionGeometry adjusted;
};

TEST(AdjustSectionHeaders, NormalisesSizesAndPointers) {
    // A raw size of 0x1234 rounds up to 0x1400 with file alignment 0x200, and a zero virtual size
    // takes the raw size rounded to the page, 0x2000. A raw size of 0x1FF0 at 0x4000 rounds to
    // 0x2000 and would end at 0x6000, past a 0x5000-byte file, so it is cut to 0x1000; a raw size
    // already aligned is left alone. A virtual size of 0xFFFFF001 rounds past 32 bits to zero, and
    // the raw size is then cut to it.
    const NormalisationCase cases[] = {
        {"zero virtual size takes the raw size, both rounded", 0x1000, 0x200, 0x10000,
         {0, 0x1234, 0x400}, {0x2000, 0x1400, 0x400}},
        {"an empty section stays exactly as read", 0x1000, 0x200, 0x10000,
         {0, 0, 0x4321}, {0, 0, 0x4321}},
        {"raw size cut to the rounded virtual size", 0x1000, 0x200, 0x10000,
         {0x800, 0x1800, 0x400}, {0x1000, 0x1000, 0x400}},
        {"no raw data clears the raw pointer", 0x1000, 0x200, 0x10000,
         {0x1000, 0, 0x3000}, {0x1000, 0, 0}},
        {"raw pointer aligned down", 0x1000, 0x200, 0x10000,
         {0x1000, 0x200, 0x4010}, {0x1000, 0x200, 0x4000}},
        {"rounded raw size clamped to the end of the file", 0x1000, 0x200, 0x5000,
         {0x2000, 0x1FF0, 0x4000}, {0x2000, 0x1000, 0x4000}},
        {"an aligned raw size is not clamped", 0x1000, 0x200, 0x5000,
         {0x2000, 0x2000, 0x4000}, {0x2000, 0x2000, 0x4000}},
        {"a zero virtual size as read makes the clamp apply", 0x1000, 0x200, 0x5000,
         {0, 0x400, 0x4E00}, {0x1000, 0x200, 0x4E00}},
        {"raw data starting beyond the end keeps no bytes", 0x1000, 0x200, 0x5000,
         {0x1000, 0x1F0, 0x6000}, {0x1000, 0, 0x6000}},
        {"section alignment below a page: no rounding", 0x800, 0x200, 0x10000,
         {0x123, 0x100, 0x410}, {0x123, 0x100, 0x410}},
        {"alignment that is not a power of two", 0x1800, 0x200, 0x10000,
         {0x1800, 0x200, 0x400}, {0x3000, 0x200, 0x400}},
        {"rounding up wraps to zero", 0x1000, 0x200, 0x10000,
         {0xFFFFF001, 0x200, 0x400}, {0, 0, 0x400}},
    };
    for (const NormalisationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder image;
        image.optionalHeader32.SectionAlignment = c.sectionAlignment;
        image.optionalHeader32.FileAlignment = c.fileAlignment;
        image.AddSection(".data", 0x2000, c.asRead.virtualSize, c.asRead.pointerToRawData, c.asRead.sizeOfRawData);
        // The clamp cases end the file at 0x5000, inside or before the section's raw data; the
        // others leave room for it.
        image.fileSize = c.fileSize;
        PeFile pe;
        ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();
        const IMAGE_SECTION_HEADER& adjusted = pe.adjustedSectionHeaders.at(0);
        EXPECT_EQ(adjusted.Misc.VirtualSize, c.adjusted.virtualSize);
        EXPECT_EQ(adjusted.SizeOfRawData, c.adjusted.sizeOfRawData);
        EXPECT_EQ(adjusted.PointerToRawData, c.adjusted.pointerToRawData);
        // The table as read is never changed.
        EXPECT_EQ(pe.sectionHeaders.at(0).Misc.VirtualSize, c.asRead.virtualSize);
        EXPECT_EQ(pe.sectionHeaders.at(0).SizeOfRawData, c.asRead.sizeOfRawData);
        EXPECT_EQ(pe.sectionHeaders.at(0).PointerToRawData, c.asRead.pointerToRawData);
        EXPECT_STREQ(pe.GetErrorText(), "");
    }
}

TEST(AdjustSectionHeaders, ZeroAlignmentLeavesTheCopyUnchanged) {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x800, 0x410, 0x1F0);
    image.optionalHeader32.FileAlignment = 0;
    PeFile pe;
    // With FileAlignment zero the load fails, yet the copy is still made and is byte for byte the
    // header as read, although 0x800 and 0x1F0 would otherwise be rounded.
    EXPECT_FALSE(LoadImage(pe, image.Build()));
    ASSERT_EQ(pe.adjustedSectionHeaders.size(), 1u);
    EXPECT_EQ(std::memcmp(&pe.adjustedSectionHeaders[0], &pe.sectionHeaders[0], sizeof(IMAGE_SECTION_HEADER)), 0);
}

TEST(RvaToFileOffset, TranslatesThroughTheFirstSectionHoldingTheRva) {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1800, 0x400, 0x1800);  // adjusted to 0x2000 virtual bytes
    image.AddSection(".over", 0x2000, 0x1000, 0x2000, 0x200);  // overlaps the first one's tail
    image.AddSection(".bss", 0x5000, 0x1000, 0x3000, 0);
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();
    // Adjusted, .text covers 0x1000 to 0x2FFF, so 0x2FFF maps to 0x400 + 0x1FFF = 0x23FF; 0x3000
    // is past .over's one page and in no section; .bss has no raw data and its pointer is cleared,
    // so 0x5010 maps to 0x10.
    const std::pair<uint32_t, uint32_t> translations[] = {
        {0x1000, 0x400},  {0x2FFF, 0x23FF},  // the earlier section wins the overlap
        {0x3000, 0x3000}, {0x200, 0x200},    // in no section: unchanged
        {0x5010, 0x10},                      // no raw data: counted from the start of the file
        {0xFFFFFFFF, 0xFFFFFFFF},
    };
    for (const auto& [rva, offset] : translations) EXPECT_EQ(pe.RvaToFileOffset(rva), offset) << std::hex << rva;
}

TEST(RvaToFileOffset, NoSectionsLeaveEveryRvaUnchanged) {
    ImageBuilder image;
    image.optionalHeader32.AddressOfEntryPoint = 0x1234;
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();
    // With no sections every RVA passes through, the entry point included.
    EXPECT_EQ(pe.RvaToFileOffset(0x1000), 0x1000u);
    EXPECT_EQ(pe.GetEntryPointFileOffset(), 0x1234u);
}

struct EntryPointCase {
    const char* name;
    ImageBuilder::Kind kind;
    uint32_t entryPoint;
    const char* printed;
};

TEST(EntryPointReport, PrintsTheFileOffsetAsASignedNumber) {
    // 0x1FFF maps to 0x400 + 0xFFF = 0x13FF, printed as 5119; 0x9000 lies in no section and prints
    // as 36864; offsets from 0x80000000 up print as negative 32-bit numbers.
    const EntryPointCase cases[] = {
        {"PE32, inside .text", ImageBuilder::Kind::Pe32, 0x1010, "1040"},
        {"PE32+, inside .text", ImageBuilder::Kind::Pe32Plus, 0x1FFF, "5119"},
        {"in no section: the RVA itself", ImageBuilder::Kind::Pe32, 0x9000, "36864"},
        {"2^31 prints negative", ImageBuilder::Kind::Pe32, 0x80000000, "-2147483648"},
        {"the largest value prints as minus one", ImageBuilder::Kind::Pe32Plus, 0xFFFFFFFF, "-1"},
    };
    for (const EntryPointCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageBuilder image(c.kind);
        image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
        image.EditOptionalHeader([&](auto& h) { h.AddressOfEntryPoint = c.entryPoint; });
        const auto result = RunOnImage(image.Build(), "/f");
        EXPECT_EQ(result.output, std::string(kBanner) + "\nFile offset of entry point: " + c.printed + "\n");
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
