// SPDX-License-Identifier: Apache-2.0
// Loading: every message a crafted file can reach, in the order the loader checks, and the
// object's state after each way out.
#include "pe/pe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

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
using testing_support::RunTool;
using testing_support::TemporaryPath;
using vantor::builder::WriteFile;

// A loadable image of the given kind with one page of .text at 0x1000 whose 0x200 raw bytes start
// at file offset 0x400; several cases start from it and break a single field.
std::vector<uint8_t> ValidImage(ImageBuilder::Kind kind = ImageBuilder::Kind::Pe32) {
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    return image.Build();
}

// Takes the vector by value, so the caller's copy is untouched; growing pads with zero bytes and
// shrinking cuts from the end.
std::vector<uint8_t> Resized(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size, 0);
    return bytes;
}

// One refused image: the trace name, the bytes, and the loader message the run must print before "
// Error loading PE headers."
struct LoadFailureCase {
    const char* name;
    std::vector<uint8_t> image;
    const char* message;
};

// Listed in the order the loader checks: each image passes every check before the one it is meant
// to fail, so the message pins down which check fired.
std::vector<LoadFailureCase> LoadFailureCases() {
    std::vector<LoadFailureCase> cases;
    // One byte short of the 64-byte DOS header; the size test comes before any field is read.
    cases.push_back({"63 bytes", Resized(ValidImage(), 63), "File too small for PE."});

    auto notMz = ValidImage();
    // Only the second byte of MZ changes; the file stays full size.
    notMz[1] = 'X';
    cases.push_back({"M without Z", notMz, "No MZ header."});

    ImageBuilder beyondFile;
    // 0x1001 is one past the end of a 0x1000-byte file, while an offset equal to the file size is
    // still allowed, as the 64-byte case shows.
    beyondFile.dosHeader.e_lfanew = 0x1001;
    beyondFile.fileSize = 0x1000;
    cases.push_back({"e_lfanew beyond the file", beyondFile.Build(), "PE offset is greater than file size."});

    ImageBuilder negative;
    negative.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    // Byte 63 is the top byte of the little-endian e_lfanew at offset 60; as a signed 32-bit value
    // the offset is negative, and it is refused with the same message as an offset past the end.
    auto negativeBytes = negative.Build();
    negativeBytes[63] = 0x80;  // e_lfanew 0x80000080
    cases.push_back({"negative e_lfanew", negativeBytes, "PE offset is greater than file size."});

    // A bare DOS header: only MZ and e_lfanew are set, and 64 is the smallest size that passes the
    // first check.
    std::vector<uint8_t> sixtyFour(64, 0);
    sixtyFour[0] = 'M';
    sixtyFour[1] = 'Z';
    sixtyFour[60] = 64;  // the offset equals the file size and passes; the signature read fails
    cases.push_back({"e_lfanew at the end of the file", sixtyFour, "Failed to read PE header."});

    ImageBuilder badSignature;
    badSignature.peSignature = 0x01004550;  // "PE\0\1"
    cases.push_back({"PE without two zero bytes", badSignature.Build(), "No PE header."});

    ImageBuilder signatureAtEnd;
    // The 4-byte signature at 0x80 ends at 0x84, so the 10 bytes after it leave the 20-byte file
    // header half read.
    signatureAtEnd.dosHeader.e_lfanew = 0x80;
    signatureAtEnd.fileSize = 0x84 + 10;  // ends inside the file header
    cases.push_back({"file ends in the file header", signatureAtEnd.Build(), "Failed to read PE File Header."});

    // 0x80 + 24 covers the signature and the 20-byte file header, so Magic's second byte is
    // missing.
    ImageBuilder noMagic;
    noMagic.fileSize = 0x80 + 24 + 1;  // one byte of Magic
    cases.push_back({"file ends in Magic", noMagic.Build(), "Failed to read Magic field from PE Header."});

    ImageBuilder unknownMagic;
    // Neither the PE32 magic 0x10B nor the PE32+ magic 0x20B, so no optional header layout can be
    // chosen.
    unknownMagic.optionalHeader32.Magic = 0x107;
    cases.push_back({"Magic 0x107", unknownMagic.Build(), "This is Unknown PE file."});

    ImageBuilder tooManySections;
    // 97 headers of 40 bytes end at 0x80 + 24 + 224 + 3880 = 0x10A0, inside the 0x2000-byte file,
    // so the count alone is what fails.
    tooManySections.fileHeader.NumberOfSections = 97;
    tooManySections.fileSize = 0x2000;
    cases.push_back({"97 sections", tooManySections.Build(), "Number of sections exceeds 96 limit."});

    ImageBuilder cutSectionTable;
    cutSectionTable.AddSection(".text", 0x1000, 0x1000, 0x400, 0);
    cutSectionTable.AddSection(".data", 0x2000, 0x1000, 0x400, 0);
    // Signature and file header (24), a 224-byte PE32 optional header, the first 40-byte section
    // header whole and 39 bytes of the second: one byte short of the table.
    cutSectionTable.fileSize = 0x80 + 24 + 224 + 40 + 39;
    cases.push_back({"file ends in the section table", cutSectionTable.Build(),
                     "Read error. Could not read all sections."});

    ImageBuilder shortOptional;
    shortOptional.AddSection(".text", 0x1000, 0x1000, 0, 0);
    shortOptional.fileHeader.SizeOfOptionalHeader = 0x400;  // the section table lies past the end
    shortOptional.fileSize = 0x80 + 24 + 100;               // the file ends inside the optional header
    // A file that ends inside the optional header is reported with the section-table message, not
    // one of its own.
    cases.push_back({"file ends in the optional header", shortOptional.Build(),
                     "Read error. Could not read all sections."});
    return cases;
}

// Every refusal prints the banner, the check's message and the shared suffix on one line, and
// exits with status 1.
TEST(LoadFile, EachHeaderFailureIsReportedWithItsMessage) {
    for (const LoadFailureCase& failure : LoadFailureCases()) {
        SCOPED_TRACE(failure.name);
        const auto result = RunOnImage(failure.image, "/f");
        EXPECT_EQ(result.output, std::string(kBanner) + "\n" + failure.message + " Error loading PE headers.\n");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(LoadFile, ZeroAlignmentFailsTheAdjustment) {
    // Either alignment at zero gives the same message: the headers load, and the adjustment of the
    // section table is what fails.
    for (bool sectionAlignmentZero : {true, false}) {
        ImageBuilder image;
        image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
        if (sectionAlignmentZero) {
            image.optionalHeader32.SectionAlignment = 0;
        } else {
            image.optionalHeader32.FileAlignment = 0;
        }
        const auto result = RunOnImage(image.Build(), "/f");
        EXPECT_EQ(result.output, std::string(kBanner) +
                                     "\nSection or File alignment is zero. Error adjusting section headers. "
                                     "Not a valid PE file.\n");
        EXPECT_EQ(result.status, 1);
    }
}

TEST(LoadFile, UnopenableFilesFailToOpen) {
    const std::string directory = TemporaryPath(".d");
    ASSERT_EQ(::mkdir(directory.c_str(), 0700), 0);
    // A missing path and a directory both fail at the open, before any header check, so no loader
    // message follows.
    for (const std::string& path : {TemporaryPath(".missing"), directory}) {
        const auto result = RunTool({path, "/v"});
        EXPECT_EQ(result.output, std::string(kBanner) + "\nError opening file\n") << path;
        EXPECT_EQ(result.status, 1);
    }
}

// The name reaches the open unchanged: on Windows as wide characters, which hold a CJK character
// and a character outside the Basic Multilingual Plane (a UTF-16 surrogate pair) as well as é.
TEST(LoadFile, FileNamesWithNonAsciiCharactersAreExamined) {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    image.optionalHeader32.AddressOfEntryPoint = 0x1010;
    const std::string path = TemporaryPath("-\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.exe");  // "-é中😀.exe" in UTF-8
    ASSERT_TRUE(WriteFile(path, image.Build()));
    const auto result = RunTool({path, "/f"});
    // 0x1010 lies 0x10 into .text, whose raw data starts at 0x400: 0x400 + 0x10 = 0x410, printed
    // in decimal as 1040.
    EXPECT_EQ(result.output, std::string(kBanner) + "\nFile offset of entry point: 1040\n");
    EXPECT_EQ(result.status, 0);
}

TEST(LoadFile, LoadedObjectHoldsTheHeadersAndAnEmptyErrorText) {
    PeFile pe;
    // A PE32+ image: Machine 0x8664 and ImageBase 0x140000000 below are what the builder writes
    // for that kind, and 0x600 is where .text's raw data ends the file.
    ASSERT_TRUE(LoadImage(pe, ValidImage(ImageBuilder::Kind::Pe32Plus)));
    EXPECT_STREQ(pe.GetErrorText(), "");
    EXPECT_TRUE(pe.isLoaded);
    EXPECT_TRUE(pe.isPe32Plus);
    EXPECT_EQ(pe.peHeaderOffset, 0x80);
    EXPECT_EQ(pe.fileSize, 0x600u);
    EXPECT_EQ(pe.GetFileSize(), 0x600u);
    EXPECT_EQ(pe.fileHeader.Machine, 0x8664);
    EXPECT_EQ(pe.optionalHeader64.ImageBase, 0x140000000ull);
    ASSERT_EQ(pe.sectionHeaders.size(), 1u);
    EXPECT_EQ(pe.adjustedSectionHeaders.size(), 1u);
    // A successful load keeps the file open for the readers that follow.
    EXPECT_NE(pe.fileHandle, fileio::kNoFile);
}

TEST(LoadFile, GetFileSizeBeforeLoadingAsksForLoadFile) {
    PeFile pe;
    // Before LoadFile there is no size to give: 0 comes back and the error text names the call
    // needed.
    EXPECT_EQ(pe.GetFileSize(), 0u);
    EXPECT_STREQ(pe.GetErrorText(), "LoadFile must be called before GetFileSize function.");
}

TEST(LoadFile, NinetySixSectionsAndNoSectionsAreAccepted) {
    ImageBuilder many;
    many.optionalHeader32.SizeOfHeaders = 0x1000;
    // 96 is the limit itself; each section takes its own page and has no raw data, so only the
    // count is under test.
    for (uint32_t i = 0; i < 96; ++i) many.AddSection(".s", 0x1000 * (i + 1), 0x1000, 0, 0);
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, many.Build())) << pe.GetErrorText();
    EXPECT_EQ(pe.sectionHeaders.size(), 96u);

    // With NumberOfSections zero no table is read, so an optional header size that puts the table
    // past the end still loads.
    ImageBuilder none;
    none.fileHeader.SizeOfOptionalHeader = 0xF000;  // the table would lie beyond the file
    PeFile empty;
    ASSERT_TRUE(LoadImage(empty, none.Build())) << empty.GetErrorText();
    EXPECT_TRUE(empty.sectionHeaders.empty());
    EXPECT_TRUE(empty.adjustedSectionHeaders.empty());
}

TEST(LoadFile, Pe32PlusWithAShortOptionalHeaderSizeReadsTheTableWhereItSays) {
    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    // 224 is a PE32 optional header's size, 16 bytes short of a PE32+ one; the table is still
    // found right after those 224 bytes.
    image.fileHeader.SizeOfOptionalHeader = 224;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();
    ASSERT_EQ(pe.sectionHeaders.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(pe.sectionHeaders[0].Name)), ".text");
    // The copy's 16-byte tail holds the first bytes of the section table.
    EXPECT_EQ(std::memcmp(&pe.optionalHeader64.DataDirectory[14], pe.sectionHeaders[0].Name, 8), 0);
}

TEST(LoadFile, FailedLoadKeepsTheFileOpenUntilDestruction) {
    const std::string path = TemporaryPath();
    ImageBuilder image;
    image.optionalHeader32.FileAlignment = 0;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    ASSERT_TRUE(WriteFile(path, image.Build()));
    // Declared outside the block so the descriptor can be checked after the destructor runs;
    // F_GETFD returns -1 once a descriptor is closed.
    int handle;
    {
        PeFile pe;
        EXPECT_FALSE(pe.LoadFile(path.c_str()));
        EXPECT_TRUE(pe.isLoaded);  // the adjustment failed after the headers were read
        EXPECT_EQ(pe.adjustedSectionHeaders.size(), 1u);
        handle = pe.fileHandle;
        ASSERT_NE(handle, fileio::kNoFile);
        EXPECT_NE(::fcntl(handle, F_GETFD), -1);
    }
    EXPECT_EQ(::fcntl(handle, F_GETFD), -1);  // closed by the destructor
}

// Files of 2 GiB or more cannot be described by 32-bit offsets; a sparse file makes that cheap.
TEST(LoadFile, FilesOfTwoGibibytesOrMoreAreRefused) {
    const auto image = ValidImage();
    // 0x7FFFFFFF is the largest size accepted; 0x100000400 is over 4 GiB and its low 32 bits are
    // 0x400, so it has to be refused by its full size and not by a truncated one.
    for (const int64_t size : {int64_t{0x7FFFFFFF}, int64_t{0x80000000}, int64_t{0x100000400}}) {
        const std::string path = TemporaryPath();
        ASSERT_TRUE(WriteFile(path, image));
        // truncate extends the file with zeros past the 0x600-byte image; the entry point 0 lies
        // in no section and prints unchanged.
        ASSERT_EQ(::truncate(path.c_str(), size), 0);
        const auto result = RunTool({path, "/f"});
        if (size <= 0x7FFFFFFF) {
            EXPECT_EQ(result.output, std::string(kBanner) + "\nFile offset of entry point: 0\n");
            EXPECT_EQ(result.status, 0);
        } else {
            EXPECT_EQ(result.output, std::string(kBanner) + "\nFile too large for PE. Error loading PE headers.\n");
            EXPECT_EQ(result.status, 1);
        }
        ::unlink(path.c_str());
    }
}

// The positioned read for readers built on the class: all of the bytes or nothing.
TEST(ReadAt, ReadsOnlyWhatTheFileHolds) {
    const std::vector<uint8_t> image = ValidImage();
    const auto size = static_cast<uint32_t>(image.size());
    struct ReadCase {
        uint32_t offset;
        uint32_t count;
        bool read;
    };
    // {size, 0} reads nothing at the very end and succeeds, but {size + 1, 0} starts past it;
    // 0xFFFFFFFF + 2 and 2 + 0xFFFFFFFF both wrap to 1 in 32 bits and must still be refused.
    const ReadCase cases[] = {
        {0, 2, true},         {size - 4, 4, true},    {size - 4, 5, false},   {size, 0, true},
        {size + 1, 0, false}, {0x80000000, 0, false}, {0xFFFFFFFF, 2, false}, {2, 0xFFFFFFFF, false},
    };
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, image));
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", count " << c.count);
        // A refused read must write nothing, so its buffer is left empty.
        std::vector<uint8_t> buffer(c.read ? c.count : 0);
        EXPECT_EQ(pe.ReadAt(c.offset, buffer.data(), c.count), c.read);
        if (c.read) {
            EXPECT_EQ(buffer, std::vector<uint8_t>(image.begin() + c.offset, image.begin() + c.offset + c.count));
        }
    }
    uint8_t byte = 0;
    EXPECT_FALSE(PeFile().ReadAt(0, &byte, 1));  // no file open
}

// The one view of the optional header: the same answers from a PE32 and a PE32+ header, and a
// data directory entry only below NumberOfRvaAndSizes and the header's 16 entries.
TEST(OptionalHeaderView, AnswersAlikeForBothKindsAndBoundsTheDirectories) {
    struct DirectoryCase {
        uint32_t numberOfRvaAndSizes;
        uint32_t index;
        bool present;
    };
    // A count of 2 reaches the import entry and 1 does not; a count above 16, as 0x100, still
    // stops at the header's 16 entries.
    const DirectoryCase directoryCases[] = {
        {16, kImportDirectoryEntry, true}, {2, kImportDirectoryEntry, true},  {1, kImportDirectoryEntry, false},
        {0, kExportDirectoryEntry, false}, {16, 15, true},                     {16, 16, false},
        {0x100, 16, false},                {0xFFFFFFFF, 0xFFFFFFFF, false},
    };
    for (const auto kind : {ImageBuilder::Kind::Pe32, ImageBuilder::Kind::Pe32Plus}) {
        for (const DirectoryCase& c : directoryCases) {
            SCOPED_TRACE(testing::Message() << (kind == ImageBuilder::Kind::Pe32 ? "PE32" : "PE32+")
                                            << ", NumberOfRvaAndSizes " << c.numberOfRvaAndSizes << ", index "
                                            << c.index);
            ImageBuilder image(kind);
            image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
            image.optionalHeader32.ImageBase = 0x10000000;  // only the header of the image's kind is written
            image.optionalHeader64.ImageBase = 0x140000000;
            // The generic lambda edits whichever optional header the image's kind writes, so one
            // edit serves both kinds.
            image.EditOptionalHeader([&](auto& h) {
                h.AddressOfEntryPoint = 0x1010;
                h.SizeOfHeaders = 0x400;
                h.NumberOfRvaAndSizes = c.numberOfRvaAndSizes;
            });
            // Only indices inside the header's table can be set; the values grow with the index so
            // an entry read from the wrong slot cannot match.
            if (c.index < kNumberOfDirectoryEntries) image.SetDataDirectory(c.index, 0x1000 + c.index, 0x20 + c.index);
            PeFile pe;
            ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();

            EXPECT_EQ(pe.GetImageBase(), kind == ImageBuilder::Kind::Pe32 ? 0x10000000u : 0x140000000ull);
            EXPECT_EQ(pe.GetSectionAlignment(), 0x1000u);
            EXPECT_EQ(pe.GetFileAlignment(), 0x200u);
            // .text takes the page at 0x1000, so the image reaches 0x2000.
            EXPECT_EQ(pe.GetSizeOfImage(), 0x2000u);
            EXPECT_EQ(pe.GetSizeOfHeaders(), 0x400u);
            EXPECT_EQ(pe.GetAddressOfEntryPoint(), 0x1010u);
            EXPECT_EQ(pe.GetNumberOfRvaAndSizes(), c.numberOfRvaAndSizes);

            const std::optional<IMAGE_DATA_DIRECTORY> entry = pe.GetDataDirectory(c.index);
            ASSERT_EQ(entry.has_value(), c.present);
            if (c.present) {
                EXPECT_EQ(entry->VirtualAddress, 0x1000 + c.index);
                EXPECT_EQ(entry->Size, 0x20 + c.index);
            }
        }
    }
}

}  // namespace
