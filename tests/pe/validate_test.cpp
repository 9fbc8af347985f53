// SPDX-License-Identifier: Apache-2.0
// The validator: every rule a loaded image can break, in rule order, the boundaries of its page
// arithmetic, and both verdict lines byte for byte.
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
using Kind = ImageBuilder::Kind;

// A valid image: ImageBase 0x400000 (PE32), headers 0x400 bytes in one page, section alignment
// 0x1000, file alignment 0x200, one page of .text whose raw data ends the file at 0x600, and
// SizeOfImage 0x2000.
ImageBuilder TextImage(Kind kind = Kind::Pe32) {
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    return image;
}

// One section of 0x200 raw bytes at file offset 0x400. SizeOfImage 0: as far as the section
// reaches, aligned.
ImageBuilder OneSectionImage(uint32_t sectionAlignment, uint32_t virtualAddress, uint32_t virtualSize,
                             uint32_t sizeOfImage = 0) {
    ImageBuilder image;
    image.optionalHeader32.SectionAlignment = sectionAlignment;
    image.AddSection(".text", virtualAddress, virtualSize, 0x400, 0x200);
    if (sizeOfImage != 0) image.optionalHeader32.SizeOfImage = sizeOfImage;
    return image;
}

// The image after an edit, written where it is used: each case below is its own few lines.
template <typename Edit>
ImageBuilder With(Edit edit, ImageBuilder image = TextImage()) {
    edit(image);
    return image;
}

struct VerdictCase {
    const char* name;
    ImageBuilder image;
    const char* message;  // nullptr: the image is valid
};

void ExpectVerdicts(const std::vector<VerdictCase>& cases) {
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = RunOnImage(c.image.Build(), "/v");
        if (c.message == nullptr) {
            EXPECT_EQ(result.output, std::string(kBanner) + "\nFile is valid PE file\n");
            EXPECT_EQ(result.status, 0);
        } else {
            // No newline after the error text.
            EXPECT_EQ(result.output, std::string(kBanner) + "\nFile is not valid PE file. Error: " + c.message);
            EXPECT_EQ(result.status, 1);
        }
    }
}

constexpr char kSectionOneNotValid[] = "Section 1 not valid.";
constexpr char kSectionTwoNotValid[] = "Section 2 not valid.";
constexpr char kSectionNotAsInFile[] =
    "Section 1 VA not equal to Pointer Raw Data or Size of Raw Data is less than section Virtual Size since "
    "section alignment is less than 4096.";
constexpr char kPagesLeft[] = "Section alignment divided 4096 is less or equal to image pages.";
constexpr char kImportNotFound[] = "Import table RVA not found in any of the sections.";

// Each image breaks exactly one rule and passes every rule before it.
TEST(ValidPE, ReportsTheFirstRuleBroken) {
    ExpectVerdicts({
        {"machine zero", With([](ImageBuilder& i) { i.fileHeader.Machine = 0; }),
         "File header machine field is zero."},
        // Without sections: a table right after the file header would overwrite the optional one.
        {"no optional header", With([](ImageBuilder& i) { i.fileHeader.SizeOfOptionalHeader = 0; }, ImageBuilder()),
         "Size of optional header is zero."},
        {"not executable", With([](ImageBuilder& i) { i.fileHeader.Characteristics = 0x0100; }),
         "Not a valid executable image."},
        {"PE header at 0x82", With([](ImageBuilder& i) { i.dosHeader.e_lfanew = 0x82; }),
         "PE offset is not dword aligned."},
        {"SizeOfImage 0x77000001", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfImage = 0x77000001; }),
         "Image size is greater than 0x77000000."},
        {"file alignment above section alignment",
         With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x2000; }),
         "Section alignment is less than file alignment."},
        {"file alignment 0x100 with section alignment 0x1000",
         With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x100; }),
         "File alignment is not 512 aligned since file alignment is not equal to section alignment."},
        {"file alignment 0x600", With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x600; }),
         "File alignment is not power of 2."},
        {"ImageBase 0x401000", With([](ImageBuilder& i) { i.optionalHeader32.ImageBase = 0x401000; }),
         "Image Base is not 64K aligned."},
        {"headers of three pages in an image of two",
         With([](ImageBuilder& i) { i.optionalHeader32.SizeOfHeaders = 0x2001; }), "All head but no body."},
        // The end is 0x1'0000'1000: wrapped to 32 bits it would lie within the file.
        {"raw data ending beyond 4 GiB", With([](ImageBuilder& i) {
             IMAGE_SECTION_HEADER& text = i.sections[0];
             text.Misc.VirtualSize = 0x2000;
             text.SizeOfRawData = 0x2000;
             text.PointerToRawData = 0xFFFFF000;
             i.optionalHeader32.SizeOfImage = 0x3000;
             i.fileSize = 0x1000;
         }),
         "Section 1 cannot pass outside of file."},
        {"section alignment 0x200: VA differs from the raw pointer", With([](ImageBuilder& i) {
             i.optionalHeader32.SectionAlignment = 0x200;
         }),
         kSectionNotAsInFile},
        {"first section a page after the headers", OneSectionImage(0x1000, 0x2000, 0x1000), kSectionOneNotValid},
        {"empty section", With([](ImageBuilder& i) { i.AddSection(".bss", 0x1000, 0, 0, 0); }, ImageBuilder()),
         kSectionOneNotValid},
        {"section beyond SizeOfImage", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfImage = 0x1000; }),
         kSectionOneNotValid},
        {"one page of SizeOfImage left over", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfImage = 0x3000; }),
         kPagesLeft},
        {"import directory in no section", With([](ImageBuilder& i) { i.SetDataDirectory(1, 0x3000, 0x28); }),
         kImportNotFound},
    });
}

TEST(ValidPE, HeaderRuleBoundaries) {
    ExpectVerdicts({
        {"the base image", TextImage(), nullptr},
        {"PE32+", TextImage(Kind::Pe32Plus), nullptr},
        {"SizeOfImage 0x77000000, filled by one section", With([](ImageBuilder& i) {
             i.sections[0].Misc.VirtualSize = 0x76FFF000;
             i.optionalHeader32.SizeOfImage = 0x77000000;
         }),
         nullptr},
        // Below one page, the section is mapped as it lies in the file.
        {"alignments 0x100 and 0x100", With([](ImageBuilder& i) { i.optionalHeader32.FileAlignment = 0x100; },
                                            OneSectionImage(0x100, 0x400, 0x200)),
         nullptr},
        {"alignments 0x300 and 0x300", With([](ImageBuilder& i) {
             i.optionalHeader32.SectionAlignment = 0x300;
             i.optionalHeader32.FileAlignment = 0x300;
         }),
         "File alignment is not power of 2."},
        {"PE32+ ImageBase above 4 GiB", With([](ImageBuilder& i) { i.optionalHeader64.ImageBase = 0x7FF600000000; },
                                              TextImage(Kind::Pe32Plus)),
         nullptr},
        {"PE32+ ImageBase with low bits", With([](ImageBuilder& i) { i.optionalHeader64.ImageBase = 0x140001000; },
                                                TextImage(Kind::Pe32Plus)),
         "Image Base is not 64K aligned."},
        // ImageBase + VirtualAddress is 0x1'0000'1000: summed in 32 bits it would miss the
        // expected address.
        {"PE32 ImageBase 0xFFFF0000", With([](ImageBuilder& i) { i.optionalHeader32.ImageBase = 0xFFFF0000; }),
         nullptr},
        {"no sections, headers filling the image", ImageBuilder(), nullptr},
        {"no sections, headers of two pages in an image of one",
         With([](ImageBuilder& i) { i.optionalHeader32.SizeOfHeaders = 0x1001; }, ImageBuilder()),
         "All head but no body."},
        // Below one page the page count rounds down, and the rule still applies.
        {"section alignment 0x200, no image for a page of headers", With([](ImageBuilder& i) {
             i.optionalHeader32.SectionAlignment = 0x200;
             i.optionalHeader32.SizeOfHeaders = 0x1000;
             i.optionalHeader32.SizeOfImage = 0;
         }, ImageBuilder()),
         "All head but no body."},
    });
}

// Two sections chained: .text (0x1800 bytes, two pages once aligned) at 0x1000, .data at
// 0x3000, SizeOfImage 0x4000.
ImageBuilder ChainedImage() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1800, 0x400, 0x200);
    image.AddSection(".data", 0x3000, 0x1000, 0x600, 0x200);
    return image;
}

TEST(ValidPE, SectionRuleBoundaries) {
    ExpectVerdicts({
        {"chained sections", ChainedImage(), nullptr},
        {"second section a page late", With([](ImageBuilder& i) {
             i.sections[1].VirtualAddress = 0x4000;
             i.optionalHeader32.SizeOfImage = 0x5000;
         }, ChainedImage()),
         kSectionTwoNotValid},
        {"last section does not fit", With([](ImageBuilder& i) { i.optionalHeader32.SizeOfImage = 0x3000; },
                                           ChainedImage()),
         kSectionTwoNotValid},
        {"first section at 0", OneSectionImage(0x1000, 0, 0x1000), kSectionOneNotValid},
        // All rules for one section run before the next section is taken.
        {"section 1 misplaced, section 2 beyond the file", With([](ImageBuilder& i) {
             i.sections[0].VirtualAddress = 0x2000;
             i.fileSize = 0x7FF;
         }, ChainedImage()),
         kSectionOneNotValid},
        {"section 2 beyond the file", With([](ImageBuilder& i) { i.fileSize = 0x7FF; }, ChainedImage()),
         "Section 2 cannot pass outside of file."},
        {"raw data ending exactly at the end of the file",
         With([](ImageBuilder& i) { i.fileSize = 0x600; }), nullptr},
        // An aligned raw size is not clamped to the file by the adjustment.
        {"raw data ending one byte beyond it", With([](ImageBuilder& i) { i.fileSize = 0x5FF; }),
         "Section 1 cannot pass outside of file."},
        // A section alignment of 0x10000 makes the 0x400 bytes of headers 16 pages.
        {"section alignment 0x10000", OneSectionImage(0x10000, 0x10000, 0x10000), nullptr},
        {"section alignment 0x10000, section right after one page of headers",
         OneSectionImage(0x10000, 0x1000, 0x10000), kSectionOneNotValid},
        {"section alignment 0x200: VA equal to the raw pointer", OneSectionImage(0x200, 0x400, 0x200), nullptr},
        {"section alignment 0x200: raw data shorter than the section", OneSectionImage(0x200, 0x400, 0x201),
         kSectionNotAsInFile},
    });
}

TEST(ValidPE, PagesLeftBeyondTheSections) {
    ExpectVerdicts({
        {"alignment 0x1000, no page left", OneSectionImage(0x1000, 0x1000, 0x2000, 0x3000), nullptr},
        {"alignment 0x1000, one page left", OneSectionImage(0x1000, 0x1000, 0x2000, 0x4000), kPagesLeft},
        // Two pages of headers and two of the section.
        {"alignment 0x2000, one page left", OneSectionImage(0x2000, 0x2000, 0x2000, 0x5000), nullptr},
        {"alignment 0x2000, two pages left", OneSectionImage(0x2000, 0x2000, 0x2000, 0x6000), kPagesLeft},
    });
}

TEST(ValidPE, ImportDirectoryInASection) {
    ExpectVerdicts({
        {"at the last byte of .text's raw data", With([](ImageBuilder& i) { i.SetDataDirectory(1, 0x11FF, 0x28); }),
         nullptr},
        // Translatable through the section, but not backed by the file.
        {"in .text's tail beyond its raw data", With([](ImageBuilder& i) { i.SetDataDirectory(1, 0x1200, 0x28); }),
         kImportNotFound},
        {"in the second section", With([](ImageBuilder& i) { i.SetDataDirectory(1, 0x3010, 0x28); }, ChainedImage()),
         nullptr},
        {"one directory entry: the import entry is not read", With([](ImageBuilder& i) {
             i.SetDataDirectory(1, 0x9000, 0x28);
             i.optionalHeader32.NumberOfRvaAndSizes = 1;
         }),
         nullptr},
        {"no sections", With([](ImageBuilder& i) { i.SetDataDirectory(1, 0x1000, 0x28); }, ImageBuilder()),
         kImportNotFound},
    });
}

// What a direct call reports: the error text of a failure, or "valid".
std::string Verdict(PeFile& pe) { return pe.ValidPE() ? "valid" : pe.GetErrorText(); }

// Loading already refuses what rules 1, 4 and 8 test; they still hold for an object that was not
// loaded, or whose fields were changed after loading.
TEST(ValidPE, RulesThatLoadingAlreadyEnforces) {
    constexpr char kNotLoaded[] = "LoadFile must be called before Valid PE function.";
    constexpr char kAlignmentZero[] = "File or Section alignment is zero.";
    PeFile fresh;
    EXPECT_EQ(Verdict(fresh), kNotLoaded);
    PeFile notPe;
    ASSERT_FALSE(LoadImage(notPe, std::vector<uint8_t>(64, 0)));
    EXPECT_EQ(Verdict(notPe), kNotLoaded);

    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, TextImage().Build())) << pe.GetErrorText();
    pe.fileHeader.NumberOfSections = 97;
    EXPECT_EQ(Verdict(pe), "Number of sections exceeds 96 limit.");
    pe.fileHeader.NumberOfSections = 96;
    pe.optionalHeader32.FileAlignment = 0;
    EXPECT_EQ(Verdict(pe), kAlignmentZero);
    pe.optionalHeader32.FileAlignment = 0x200;
    pe.optionalHeader32.SectionAlignment = 0;
    EXPECT_EQ(Verdict(pe), kAlignmentZero);
    // A pass leaves the text of the last failure as it was.
    pe.optionalHeader32.SectionAlignment = 0x1000;
    EXPECT_EQ(Verdict(pe), "valid");
    EXPECT_STREQ(pe.GetErrorText(), kAlignmentZero);

    // An image whose alignment fails the adjustment is still marked loaded.
    PeFile unadjusted;
    ASSERT_FALSE(LoadImage(unadjusted, With([](ImageBuilder& i) { i.optionalHeader32.SectionAlignment = 0; }).Build()));
    EXPECT_EQ(Verdict(unadjusted), kAlignmentZero);
}

}  // namespace
