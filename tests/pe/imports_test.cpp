// SPDX-License-Identifier: Apache-2.0
// The import reader and the /i report: the opening tests, the descriptor walk and its stops, the
// fallback from the import lookup table to the import address table, thunk widths, the record
// limit, and what is read at the end of the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "pe/pe_file.h"
#include "tests/support/hostile_names.h"
#include "builder/image_builder.h"
#include "builder/import_builder.h"
#include "tests/support/load_image.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_cases.h"
#include "tests/support/run_tool.h"

namespace {

// The library under test.
using namespace vantor;

using vantor::builder::ByName;
using vantor::builder::ByOrdinal;
using testing_support::FirstDifference;
using testing_support::HostileName;
using testing_support::HostileNames;
using testing_support::Padded;
using testing_support::SamplePath;
using vantor::builder::DllImports;
using vantor::builder::ImageBuilder;
using vantor::builder::ImportDirectoryLayout;
using vantor::builder::ImportDirectoryOptions;
using testing_support::ExpectEachRun;
using testing_support::kBanner;
using testing_support::LoadImage;
using vantor::builder::PlaceImportDirectory;
using testing_support::RunOnImage;
using testing_support::RunTool;

using Kind = ImageBuilder::Kind;
using PlacedDll = ImportDirectoryLayout::Dll;

// Every test image has a .idata section that fills the file's last 0x1000 bytes.
constexpr uint32_t kIdataRva = 0x2000;
// The file offset of .idata; an RVA r inside it lies at offset r - 0x1A00, so kIdataRva 0x2000 is
// reported as RVA 8192 with FileOffset 1536 in the expected summaries.
constexpr uint32_t kIdataOffset = 0x600;
// 0x600 + 0x1000: with BaseImage's default size, .idata ends exactly where the file ends.
constexpr uint32_t kFileSize = 0x1600;
// 0x2000 + 0x1000 - 1 = 0x2FFF, at file offset 0x15FF; tests subtract from it to put a table or
// name a set number of bytes before the end.
constexpr uint32_t kLastRva = kIdataRva + (kFileSize - kIdataOffset) - 1;  // the file's last byte
// It lies beyond .idata's last RVA 0x2FFF, so it must also land beyond kFileSize.
constexpr uint32_t kRvaBeyondFile = 0x9000;  // in no section, so read as an offset past the end

// Two sections: .text with 0x200 raw bytes at offset 0x400, and .idata from kIdataRva at
// kIdataOffset; the record-limit tests pass a larger idataSize (0x90000, 0x50000, 0x160000) so
// that tens of thousands of thunks or descriptors fit, which also grows the file past kFileSize.
ImageBuilder BaseImage(Kind kind, uint32_t idataSize = kFileSize - kIdataOffset) {
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    image.AddSection(".idata", kIdataRva, idataSize, kIdataOffset, idataSize, 0xC0000040);
    return image;
}

// The expected report, spelt out without the program's formats.
std::string Summary(int32_t size, int32_t rva, int32_t fileOffset) {
    // The fields are signed so the expectations match the tool's signed decimal output, e.g. an
    // RVA of 0x80000000 is expected as INT32_MIN.
    return "\nSize: " + std::to_string(size) + "\nRVA : " + std::to_string(rva) +
           "\nFileOffset : " + std::to_string(fileOffset);
}
// The name is padded to 20 columns inside the brackets, as the samples show with "KERNEL32.dll"
// followed by eight spaces.
std::string Dll(const std::string& name) { return "\n\n[DLL Name: " + Padded(name, 20) + "]"; }
std::string Named(const std::string& name, int hint) {
    // The name takes 54 columns and the hint 5, with two spaces between, matching the sample lines
    // such as "malloc" with hint "1191 ".
    return "\nImported by function name: " + Padded(name, 54) + "  Index: " + Padded(std::to_string(hint), 5);
}
// The ordinal is padded to 5 columns, so 23 is expected as "23   ".
std::string Ordinal(int ordinal) { return "\nImported by ordinal: " + Padded(std::to_string(ordinal), 5); }
std::string Report(const std::string& summary, const std::string& dlls) { return testing_support::Report(summary + dlls); }

// A thunk is 8 bytes in PE32+ and 4 in PE32, so thunk 1 of a table at 0x2100 is written at RVA
// 0x2108 or 0x2104; for PE32 only the low 32 bits of the value are kept.
void PlaceThunk(ImageBuilder& image, uint32_t tableRva, uint32_t index, uint64_t thunk) {
    if (image.kind == Kind::Pe32Plus) {
        image.PlaceU64(image.FileOffsetOf(tableRva + index * 8), thunk);
    } else {
        image.PlaceU32(image.FileOffsetOf(tableRva + index * 4), static_cast<uint32_t>(thunk));
    }
}

// Overwrites one 32-bit field of the descriptor with index dll, found through the layout
// PlaceImportDirectory returned; at() throws on an index past the placed DLLs.
void PlaceDescriptorField(ImageBuilder& image, const ImportDirectoryLayout& layout, size_t dll, size_t fieldOffset,
                          uint32_t value) {
    image.PlaceU32(image.FileOffsetOf(layout.dlls.at(dll).descriptorRva) + static_cast<uint32_t>(fieldOffset), value);
}
// Offsets of the three descriptor fields the tests patch; descriptors are laid out 20 bytes apart,
// as the hand-built directories below use.
constexpr size_t kOriginalFirstThunk = offsetof(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk);
constexpr size_t kName = offsetof(IMAGE_IMPORT_DESCRIPTOR, Name);
constexpr size_t kFirstThunk = offsetof(IMAGE_IMPORT_DESCRIPTOR, FirstThunk);

// The error text that LoadImports leaves after a true result, which the report never shows.
std::string ErrorTextLeftBehind(const std::vector<uint8_t>& image) {
    PeFile pe;
    // A failed load or failed LoadImports returns a prefixed text, so a test expecting "" or a
    // given message fails with the reason instead of matching.
    if (!LoadImage(pe, image)) return std::string("load failed: ") + pe.GetErrorText();
    if (!pe.LoadImports()) return std::string("LoadImports failed: ") + pe.GetErrorText();
    return pe.GetErrorText();
}

// Both samples import the same DLLs and functions; only the summary differs, giving the import
// directory's size, RVA and file offset.
TEST(ImportReport, SamplesListEveryDllAndFunction) {
    const std::string dlls =
        "\n"
        "\n[DLL Name: KERNEL32.dll        ]"
        "\nImported by function name: GetModuleHandleA                                        Index: 501  "
        "\nImported by function name: GetProcAddress                                          Index: 581  "
        "\nImported by function name: LoadLibraryA                                            Index: 961  "
        "\nImported by function name: ExitProcess                                             Index: 350  "
        "\n"
        "\n[DLL Name: USER32.dll          ]"
        "\nImported by function name: MessageBoxA                                             Index: 645  "
        "\n"
        "\n[DLL Name: WS2_32.dll          ]"
        "\nImported by ordinal: 115  "
        "\nImported by ordinal: 116  "
        "\nImported by ordinal: 23   "
        "\nImported by ordinal: 3    "
        "\n"
        "\n[DLL Name: OLEAUT32.dll        ]"
        "\nImported by ordinal: 2    "
        "\nImported by function name: VariantInit                                             Index: 175  "
        "\nImported by ordinal: 6    "
        "\n"
        "\n[DLL Name: msvcrt.dll          ]"
        "\nImported by function name: malloc                                                  Index: 1191 "
        "\nImported by function name: free                                                    Index: 962  "
        "\n";
    const auto dll = RunTool({SamplePath("sample32.dll"), "/i"});
    EXPECT_EQ(dll.output, std::string(kBanner) + "\nSize: 120\nRVA : 9216\nFileOffset : 2560" + dlls);
    EXPECT_EQ(dll.status, 0);
    // The upper-case switch gives the same report as "/i".
    const auto exe = RunTool({SamplePath("sample64.exe"), "/I"});
    EXPECT_EQ(exe.output, std::string(kBanner) + "\nSize: 120\nRVA : 8192\nFileOffset : 1536" + dlls);
    EXPECT_EQ(exe.status, 0);
}

// DLL names and function names come from the file and are printed escaped; the columns pad the
// escaped text.
TEST(ImportReport, ControlBytesInNamesPrintEscaped) {
    // 127 and 143 equal the longest DLL and function names that NamesWithoutTerminatorAreCut
    // expects to see listed whole.
    for (const HostileName& name : HostileNames(127)) {
        SCOPED_TRACE("DLL name: " + name.description);
        ImageBuilder image = BaseImage(Kind::Pe32);
        PlaceImportDirectory(image, kIdataRva, {{name.raw, {ByName("Alpha", 1)}}, {"two.dll", {ByOrdinal(7)}}});
        const auto result = RunOnImage(image.Build(), "/i");
        // 60 is 20 bytes for each of the two descriptors and 20 for the closing zero descriptor,
        // as PlaceImportDirectory records the directory size.
        EXPECT_EQ(result.output, Report(Summary(60, 8192, 1536), Dll(name.printed) + Named("Alpha", 1) +
                                                                     Dll("two.dll") + Ordinal(7)));
        EXPECT_EQ(result.status, 0);
    }
    for (const HostileName& name : HostileNames(143)) {
        SCOPED_TRACE("function name: " + name.description);
        ImageBuilder image = BaseImage(Kind::Pe32Plus);
        // 40 bytes: the one descriptor and the zero one.
        PlaceImportDirectory(image, kIdataRva, {{"one.dll", {ByName(name.raw, 2), ByName("Beta", 3)}}});
        const auto result = RunOnImage(image.Build(), "/i");
        EXPECT_EQ(result.output, Report(Summary(40, 8192, 1536), Dll("one.dll") + Named(name.printed, 2) +
                                                                     Named("Beta", 3)));
        EXPECT_EQ(result.status, 0);
    }
}

// One case for ExpectEachRun: edit changes the image after the directory is placed, output is
// compared after the banner, and status is the tool's exit status.
struct OpeningCase {
    const char* name;
    Kind kind;
    std::function<void(ImageBuilder&)> edit;
    std::string output;  // after the banner
    int status;
};

TEST(LoadImports, OpeningTests) {
    const std::vector<DllImports> dlls = {{"one.dll", {ByName("Alpha", 1)}}};
    const std::string listed = Dll("one.dll") + Named("Alpha", 1) + "\n";
    // Rewrites the import entry of the data directory, overriding the RVA and size that
    // PlaceImportDirectory set.
    const auto setEntry = [](uint32_t rva, uint32_t size) {
        return [=](ImageBuilder& image) { image.SetDataDirectory(kImportDirectoryEntry, rva, size); };
    };
    // The generic lambda receives whichever optional header the image kind uses, so the same edit
    // serves PE32 and PE32+.
    const auto setDirectoryCount = [](uint32_t count) {
        return [=](ImageBuilder& image) { image.EditOptionalHeader([&](auto& h) { h.NumberOfRvaAndSizes = count; }); };
    };
    // A size of 0 still lists one.dll because the walk stops at the zero descriptor, not at the
    // declared size; a directory ending at RVA 0x3000 maps to offset 0x1600, the file size, and is
    // accepted, while one byte more, or a size that makes RVA plus size pass 2^32, fails with
    // status 1.
    const OpeningCase cases[] = {
        {"PE32, one data directory", Kind::Pe32, setDirectoryCount(1),
         "\nNumberOfRvaAndSizes is less than 2. There is no import table\n", 1},
        {"PE32+, no data directory", Kind::Pe32Plus, setDirectoryCount(0),
         "\nNumberOfRvaAndSizes is less than 2. There is no import table\n", 1},
        {"PE32+, two data directories", Kind::Pe32Plus, setDirectoryCount(2), Summary(40, 8192, 1536) + listed, 0},
        {"zero RVA with a size", Kind::Pe32, setEntry(0, 40), "\nFile has no import table\n", 1},
        {"zero size", Kind::Pe32, setEntry(kIdataRva, 0), Summary(0, 8192, 1536) + listed, 0},
        {"directory ending at the end of the file", Kind::Pe32, setEntry(kIdataRva, kFileSize - kIdataOffset),
         Summary(4096, 8192, 1536) + listed, 0},
        {"directory one byte past the end of the file", Kind::Pe32Plus,
         setEntry(kIdataRva, kFileSize - kIdataOffset + 1), "\nImport directory table passes end of file\n", 1},
        {"directory end beyond 2^32", Kind::Pe32, setEntry(kIdataRva, 0xFFFFFFFF),
         "\nImport directory table passes end of file\n", 1},
    };
    // The edit runs after PlaceImportDirectory so that it replaces what the layout wrote, not the
    // other way round.
    const auto run = [&](const OpeningCase& c) {
        ImageBuilder image = BaseImage(c.kind);
        PlaceImportDirectory(image, kIdataRva, dlls);
        c.edit(image);
        return RunOnImage(image.Build(), "/i");
    };
    ExpectEachRun(cases, run, kBanner);
}

// Even when LoadImports fails on the directory count, the RVA, size and file offset are already
// taken from the entry: 0x2010 maps to 0x600 + 0x10 in .idata, and no DLL is recorded.
TEST(LoadImports, SummaryIsSetBeforeTheTests) {
    PeFile unloaded;
    EXPECT_FALSE(unloaded.LoadImports());
    EXPECT_STREQ(unloaded.GetErrorText(), "File handle is null. Can't load imports");

    ImageBuilder image = BaseImage(Kind::Pe32);
    // The size 0x1234 is never checked against the file here; it only has to be copied into
    // importSize as it stands.
    image.SetDataDirectory(kImportDirectoryEntry, kIdataRva + 0x10, 0x1234);
    // NumberOfRvaAndSizes 1 is the count that OpeningTests shows failing with "less than 2".
    image.optionalHeader32.NumberOfRvaAndSizes = 1;
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();
    EXPECT_FALSE(pe.LoadImports());
    EXPECT_EQ(pe.importRva, kIdataRva + 0x10);
    EXPECT_EQ(pe.importSize, 0x1234u);
    EXPECT_EQ(pe.importFileOffset, kIdataOffset + 0x10);
    EXPECT_TRUE(pe.importedDlls.empty());
}

// The image bytes are built once in WalkCases, so each case can be run through the tool and
// through ErrorTextLeftBehind alike.
struct WalkCase {
    const char* name;
    std::vector<uint8_t> image;
    std::string output;  // after the banner
};

std::vector<WalkCase> WalkCases() {
    const std::vector<DllImports> threeDlls = {
        {"one.dll", {ByName("Alpha", 1)}}, {"two.dll", {ByOrdinal(2)}}, {"three.dll", {ByName("Gamma", 3)}}};
    const std::string oneDll = Dll("one.dll") + Named("Alpha", 1);
    const std::string allDlls = oneDll + Dll("two.dll") + Ordinal(2) + Dll("three.dll") + Named("Gamma", 3);
    std::vector<WalkCase> cases;

    // The declared size of 20 covers only the first descriptor, yet all three DLLs are expected:
    // the size does not bound the walk.
    ImageBuilder beyondSize = BaseImage(Kind::Pe32);
    PlaceImportDirectory(beyondSize, kIdataRva, threeDlls);
    beyondSize.SetDataDirectory(kImportDirectoryEntry, kIdataRva, 20);
    cases.push_back({"descriptors beyond the declared size", beyondSize.Build(), Summary(20, 8192, 1536) + allDlls});

    // The descriptors lie last in the file, with no zero descriptor; the file ends inside the third.
    ImageBuilder runsOut = BaseImage(Kind::Pe32Plus);
    // dataRva puts the names and tables at kIdataRva, away from the descriptors at 0x2F00, so
    // cutting the file short leaves them readable.
    ImportDirectoryOptions descriptorsLast;
    descriptorsLast.dataRva = kIdataRva;
    descriptorsLast.zeroDescriptor = false;
    PlaceImportDirectory(runsOut, 0x2F00, threeDlls, descriptorsLast);
    runsOut.SetDataDirectory(kImportDirectoryEntry, 0x2F00, 20);
    // 0x2F00 is file offset 0x1500; two 20-byte descriptors plus 10 bytes of the third fit, so
    // three.dll is dropped with no message.
    runsOut.fileSize = 0x1500 + 2 * 20 + 10;
    cases.push_back({"descriptor list running into the end of the file", runsOut.Build(),
                     Summary(20, 12032, 5376) + oneDll + Dll("two.dll") + Ordinal(2)});

    // Each call builds a fresh three-DLL image and patches one field of one descriptor, so the
    // cases below do not affect one another.
    const auto withDescriptorField = [&](size_t dll, size_t field, uint32_t value) {
        ImageBuilder image = BaseImage(Kind::Pe32);
        const ImportDirectoryLayout layout = PlaceImportDirectory(image, kIdataRva, threeDlls);
        PlaceDescriptorField(image, layout, dll, field, value);
        return image.Build();
    };
    // With the first Name 0 nothing is listed; the summary still shows size 80, three descriptors
    // and the zero one.
    cases.push_back({"first descriptor with Name 0", withDescriptorField(0, kName, 0), Summary(80, 8192, 1536)});
    // Descriptor 1 keeps its OriginalFirstThunk, yet a zero FirstThunk alone ends the walk after
    // one.dll.
    cases.push_back({"FirstThunk 0 ends the walk despite a lookup table", withDescriptorField(1, kFirstThunk, 0),
                     Summary(80, 8192, 1536) + oneDll});
    cases.push_back({"a DLL name past the end of the file ends the walk", withDescriptorField(1, kName, kRvaBeyondFile),
                     Summary(80, 8192, 1536) + oneDll});
    // RVA 0x2800 is a byte of .idata that the layout leaves zero, so the name there is empty.
    cases.push_back({"an empty DLL name ends the walk", withDescriptorField(1, kName, kIdataRva + 0x800),
                     Summary(80, 8192, 1536) + oneDll});

    ImageBuilder nameAtEnd = BaseImage(Kind::Pe32);
    const ImportDirectoryLayout layout = PlaceImportDirectory(nameAtEnd, kIdataRva, threeDlls);
    // kLastRva - 2 is RVA 0x2FFD, file offset 0x15FD, so the name fills the last three bytes of
    // the file.
    PlaceDescriptorField(nameAtEnd, layout, 2, kName, kLastRva - 2);
    // The three letters end at the end of the file with no zero byte after them, yet the name is
    // listed as "end" and Gamma still follows it.
    nameAtEnd.Place(kFileSize - 3, {'e', 'n', 'd'});
    cases.push_back({"a DLL name cut short by the end of the file", nameAtEnd.Build(),
                     Summary(80, 8192, 1536) + oneDll + Dll("two.dll") + Ordinal(2) + Dll("end") + Named("Gamma", 3)});

    // In no section, the directory's RVA is its file offset.
    ImageBuilder inHeaders = BaseImage(Kind::Pe32);
    ImportDirectoryOptions dataInIdata;
    dataInIdata.dataRva = kIdataRva;
    // RVA 0x300 lies below .text at 0x1000, so the summary expects RVA and FileOffset both 768.
    PlaceImportDirectory(inHeaders, 0x300, threeDlls, dataInIdata);
    cases.push_back({"directory in no section", inHeaders.Build(), Summary(80, 768, 768) + allDlls});

    ImageBuilder high = BaseImage(Kind::Pe32Plus);
    // The section's raw data starts at kFileSize, after .idata, so RVA 0x80000000 maps to offset
    // 5632 (0x1600) in the expected summary.
    high.AddSection(".high", 0x80000000, 0x200, kFileSize, 0x200);
    PlaceImportDirectory(high, 0x80000000, threeDlls);
    cases.push_back({"directory at an RVA of 2^31", high.Build(), Summary(80, INT32_MIN, 5632) + allDlls});
    return cases;
}

TEST(LoadImports, DescriptorWalkStopsSilently) {
    for (const WalkCase& c : WalkCases()) {
        SCOPED_TRACE(c.name);
        const auto result = RunOnImage(c.image, "/i");
        // The report ends with a newline after the last DLL line, which the case outputs leave
        // out.
        EXPECT_EQ(result.output, kBanner + c.output + "\n");
        EXPECT_EQ(result.status, 0);
        // Each stop is silent: exit status 0 and no error text left in the PeFile either.
        EXPECT_EQ(ErrorTextLeftBehind(c.image), "");
    }
}

// Cases on the tables of one.dll, whose lookup table and address table both list Alpha and Beta
// until a case changes them; two.dll follows and is always listed.
struct TableCase {
    const char* name;
    Kind kind;
    // Whether one.dll gets a lookup table at all; without it the address table is the only one to
    // read.
    bool lookupTable;
    std::function<void(ImageBuilder&, const PlacedDll&)> edit;
    std::string functions;  // listed for one.dll
    const char* errorText;  // left behind, unshown
};

// Each case builds one.dll with Alpha and Beta and two.dll with Gamma, applies its edit to
// one.dll's placed tables, and checks the report, the exit status and the error text left behind.
void ExpectTableCase(const TableCase& c) {
    SCOPED_TRACE(c.name);
    ImageBuilder image = BaseImage(c.kind);
    const ImportDirectoryLayout layout = PlaceImportDirectory(
        image, kIdataRva,
        {{"one.dll", {ByName("Alpha", 1), ByName("Beta", 2)}, c.lookupTable}, {"two.dll", {ByName("Gamma", 3)}}});
    // layout.dlls[0] gives the edit the descriptor and table RVAs of one.dll.
    c.edit(image, layout.dlls[0]);
    const std::vector<uint8_t> bytes = image.Build();
    const auto result = RunOnImage(bytes, "/i");
    EXPECT_EQ(result.output,
              Report(Summary(60, 8192, 1536), Dll("one.dll") + c.functions + Dll("two.dll") + Named("Gamma", 3)));
    EXPECT_EQ(result.status, 0);
    // The report never shows this text, so it is read back through a PeFile.
    EXPECT_EQ(ErrorTextLeftBehind(bytes), c.errorText);
}

TEST(ImportTables, LookupTableFallsBackOnlyBeforeItsFirstRecord) {
    const std::string fromAddressTable = Named("Alpha", 1) + Named("Beta", 2);
    // Overwrites one thunk of one.dll's lookup table, keeping the address table as placed.
    const auto lookupThunk = [](uint32_t index, uint64_t thunk) {
        return [=](ImageBuilder& image, const PlacedDll& dll) { PlaceThunk(image, dll.lookupTableRva, index, thunk); };
    };
    // Moves OriginalFirstThunk to rva and writes an ordinal-9 thunk there, so a listed "ordinal 9"
    // proves the lookup table was read and a listed Alpha and Beta proves the address table was
    // read.
    const auto lookupTableAt = [](uint32_t rva) {
        return [=](ImageBuilder& image, const PlacedDll& dll) {
            image.PlaceU32(image.FileOffsetOf(dll.descriptorRva) + kOriginalFirstThunk, rva);
            image.PlaceU32(image.FileOffsetOf(rva), kOrdinalFlag32 | 9);  // read only without the fallback
        };
    };
    // The table at kLastRva - 3 leaves 4 bytes and falls back, while kLastRva - 4 in PE32 leaves 5
    // and is read; in PE32+ kLastRva - 4 leaves 5 bytes for an 8-byte thunk and falls back. Once
    // one record has come from the lookup table, later trouble in it ends that table and is not
    // repaired from the address table.
    const TableCase cases[] = {
        // The four fallbacks: the address table is read instead, with no message.
        {"no lookup table", Kind::Pe32, false, [](ImageBuilder&, const PlacedDll&) {}, fromAddressTable, ""},
        {"lookup table at the file size minus 4", Kind::Pe32, true, lookupTableAt(kLastRva - 3), fromAddressTable, ""},
        {"first lookup thunk 0", Kind::Pe32Plus, true, lookupThunk(0, 0), fromAddressTable, ""},
        {"first lookup thunk names an entry past the end of the file", Kind::Pe32, true, lookupThunk(0, kRvaBeyondFile),
         fromAddressTable, ""},
        {"first lookup thunk cut short by the end of the file", Kind::Pe32Plus, true, lookupTableAt(kLastRva - 4),
         fromAddressTable, ""},
        // No fallback: the lookup table is read, and its trouble stays its own.
        {"lookup table at the file size minus 5", Kind::Pe32, true, lookupTableAt(kLastRva - 4), Ordinal(9), ""},
        {"first lookup thunk by ordinal, then an entry past the end of the file", Kind::Pe32, true,
         [](ImageBuilder& image, const PlacedDll& dll) {
             // The first record is read from the lookup table, so the bad second thunk ends the
             // table with a message and no fallback.
             PlaceThunk(image, dll.lookupTableRva, 0, kOrdinalFlag32 | 9);
             PlaceThunk(image, dll.lookupTableRva, 1, kRvaBeyondFile);
         },
         Ordinal(9), "Function Address File Offset is greater than file size"},
        {"second lookup thunk names an entry past the end of the file", Kind::Pe32Plus, true,
         lookupThunk(1, kRvaBeyondFile), Named("Alpha", 1), "Function Address File Offset is greater than file size"},
        {"second lookup thunk 0", Kind::Pe32, true, lookupThunk(1, 0), Named("Alpha", 1), ""},
    };
    for (const TableCase& c : cases) ExpectTableCase(c);
}

TEST(ImportTables, AddressTableTroubleLeavesAMessage) {
    // Overwrites one thunk of one.dll's address table; with lookupTable false these are the only
    // thunks read.
    const auto addressThunk = [](uint32_t index, uint64_t thunk) {
        return [=](ImageBuilder& image, const PlacedDll& dll) { PlaceThunk(image, dll.addressTableRva, index, thunk); };
    };
    const auto addressTableAt = [](uint32_t rva) {
        // Moves FirstThunk, leaving the rest of the descriptor as placed.
        return [=](ImageBuilder& image, const PlacedDll& dll) {
            image.PlaceU32(image.FileOffsetOf(dll.descriptorRva) + kFirstThunk, rva);
        };
    };
    // Each case lists nothing or only Alpha for one.dll and leaves a message, while two.dll is
    // still listed and the exit status stays 0.
    const TableCase cases[] = {
        {"address table at the file size minus 4", Kind::Pe32, false, addressTableAt(kLastRva - 3), "",
         "Function Address Table File Offset is greater than file size"},
        {"first address thunk 0 after the lookup table's", Kind::Pe32Plus, true,
         [](ImageBuilder& image, const PlacedDll& dll) {
             // Both first thunks zero: the lookup table falls back, and the address table it falls
             // back to is empty too.
             PlaceThunk(image, dll.lookupTableRva, 0, 0);
             PlaceThunk(image, dll.addressTableRva, 0, 0);
         },
         "", "Function address is zero. File may be corrupt"},
        {"first address thunk cut short by the end of the file", Kind::Pe32Plus, false, addressTableAt(kLastRva - 4),
         "", "Function address is zero. File may be corrupt"},
        {"first address thunk names an entry past the end of the file", Kind::Pe32, false,
         addressThunk(0, kRvaBeyondFile), "", "Function Address is greater than file size"},
        {"second address thunk names an entry past the end of the file", Kind::Pe32Plus, false,
         addressThunk(1, kRvaBeyondFile), Named("Alpha", 1), "Function Address is greater than file size"},
    };
    for (const TableCase& c : cases) ExpectTableCase(c);
}

// Only the top bit of the thunk's width marks an ordinal, and the ordinal is its low 16 bits:
// 0xFFFF0005 is ordinal 5 in PE32 and 0xFFFFFFFFFFFF0006 is ordinal 6 in PE32+.
TEST(ImportTables, OrdinalFlagIsTheThunksTopBit) {
    // A section high in the address space, whose RVAs have bit 31 set.
    const auto entriesAtHighRvas = [](ImageBuilder& image, const PlacedDll& dll) {
        // RVA 0x80000010 maps to file offset kFileSize + 0x10, where the hint 77 and "High" are
        // written.
        image.AddSection(".high", 0x80000000, 0x200, kFileSize, 0x200);
        image.PlaceU16(kFileSize + 0x10, 77);
        image.PlaceString(kFileSize + 0x12, "High");
        image.PlaceU16(kFileSize + 0x20, 78);
        image.PlaceString(kFileSize + 0x22, "Higher");
        // In PE32+ bit 31 alone does not make an ordinal, so 0x80000010 is read as the RVA of a
        // hint/name entry.
        PlaceThunk(image, dll.lookupTableRva, 0, 0x0000000080000010);
        PlaceThunk(image, dll.lookupTableRva, 1, 0x7FFFFFFF80000020);  // bits 32 to 62 are no part of the RVA
    };
    const TableCase cases[] = {
        {"PE32: bit 31 with other bits set", Kind::Pe32, true,
         [](ImageBuilder& image, const PlacedDll& dll) { PlaceThunk(image, dll.lookupTableRva, 0, 0xFFFF0005); },
         Ordinal(5) + Named("Beta", 2), ""},
        {"PE32+: bit 63 with bits 16 to 62 set", Kind::Pe32Plus, true,
         [](ImageBuilder& image, const PlacedDll& dll) {
             PlaceThunk(image, dll.lookupTableRva, 1, 0xFFFFFFFFFFFF0006);
         },
         Named("Alpha", 1) + Ordinal(6), ""},
        {"PE32+: bit 31 set and bit 63 clear names an entry", Kind::Pe32Plus, true, entriesAtHighRvas,
         Named("High", 77) + Named("Higher", 78), ""},
    };
    for (const TableCase& c : cases) ExpectTableCase(c);
}

// 65536 records are read from a table and the rest are dropped with no message; next.dll is still
// listed. 70000 four-byte thunks take 280000 bytes, within the 0x90000 section.
TEST(ImportTables, AtMost65536RecordsPerTable) {
    for (uint32_t thunks : {65535u, 65536u, 65537u, 70000u}) {
        SCOPED_TRACE(thunks);
        DllImports many{"many.dll", {}};
        // The cast wraps: thunk 65536 carries ordinal 0 again.
        for (uint32_t i = 0; i < thunks; ++i) many.functions.push_back(ByOrdinal(static_cast<uint16_t>(i)));
        ImageBuilder image = BaseImage(Kind::Pe32, 0x90000);
        PlaceImportDirectory(image, kIdataRva, {many, {"next.dll", {ByOrdinal(1)}}});
        std::string listed = Dll("many.dll");
        for (uint32_t i = 0; i < std::min(thunks, 65536u); ++i) listed += Ordinal(static_cast<uint16_t>(i));
        const std::vector<uint8_t> bytes = image.Build();
        const auto result = RunOnImage(bytes, "/i");
        // FirstDifference returns "" when the texts match, which keeps the 65536-line reports out
        // of the failure message.
        EXPECT_EQ(
            FirstDifference(result.output, Report(Summary(60, 8192, 1536), listed + Dll("next.dll") + Ordinal(1))), "");
        EXPECT_EQ(ErrorTextLeftBehind(bytes), "");
    }
}

// Descriptors may all list one table: four full tables of records are read in all, and a
// directory that asks for one more fails rather than growing the list without bound.
TEST(ImportTables, AtMostFourFullTablesInAll) {
    // 65536 thunks of 4 bytes fill 0x40000 bytes and a zero thunk follows, so the second table
    // starts at 0x3000 + 4 * 65537 = 0x43004 and the name 8 bytes after it, past its zero thunk.
    constexpr uint32_t kTableRva = 0x3000;
    constexpr uint32_t kOneMoreTableRva = kTableRva + 4 * 65537;
    constexpr uint32_t kNameRva = kOneMoreTableRva + 8;
    std::string table;
    for (uint32_t i = 0; i < 65536; ++i) table += Ordinal(static_cast<uint16_t>(i));
    for (bool oneMore : {false, true}) {
        SCOPED_TRACE(oneMore ? "one record more" : "exactly at the limit");
        ImageBuilder image = BaseImage(Kind::Pe32, 0x50000);
        for (uint32_t i = 0; i < 65536; ++i) PlaceThunk(image, kTableRva, i, kOrdinalFlag32 | i);
        PlaceThunk(image, kOneMoreTableRva, 0, kOrdinalFlag32 | 7);
        image.PlaceString(image.FileOffsetOf(kNameRva), "shared.dll");
        // Four descriptors over the full table make 4 * 65536 = 262144 records, exactly the limit;
        // the fifth adds the single ordinal-7 record, one too many.
        const uint32_t descriptors = oneMore ? 5 : 4;
        for (uint32_t d = 0; d < descriptors; ++d) {
            // The descriptors are written by hand at the start of .idata with OriginalFirstThunk
            // left zero, so each is read from its FirstThunk table.
            const uint32_t descriptor = kIdataOffset + 20 * d;
            image.PlaceU32(descriptor + kName, kNameRva);
            image.PlaceU32(descriptor + kFirstThunk, d < 4 ? kTableRva : kOneMoreTableRva);
        }
        // The size counts the zero descriptor too, so four descriptors give the 100 in the
        // expected summary.
        image.SetDataDirectory(kImportDirectoryEntry, kIdataRva, 20 * (descriptors + 1));
        const auto result = RunOnImage(image.Build(), "/i");
        std::string listed;
        for (int d = 0; d < 4; ++d) listed += Dll("shared.dll") + table;
        // Past the limit the whole import load fails: no summary or DLL list is printed and the
        // status is 1.
        const std::string expected = oneMore ? kBanner + std::string("\nImport directory lists more than 262144 functions\n")
                                             : Report(Summary(100, 8192, 1536), listed);
        EXPECT_EQ(FirstDifference(result.output, expected), "");
        EXPECT_EQ(result.status, oneMore ? 1 : 0);
    }
}

// The list of DLLs is bounded as well: 65,536 descriptors are listed, one more fails.
TEST(LoadImports, AtMost65536Dlls) {
    // 65537 descriptors of 20 bytes end near RVA 0x150014, inside the 0x160000-byte section that
    // starts at 0x2000.
    constexpr uint32_t kDescriptorsRva = 0x10000;  // after the name and the empty table
    constexpr uint32_t kNameRva = kIdataRva;
    // A table that holds only a zero thunk, so each DLL is listed with no functions.
    constexpr uint32_t kEmptyTableRva = kIdataRva + 0x10;
    for (uint32_t descriptors : {65536u, 65537u}) {
        SCOPED_TRACE(descriptors);
        ImageBuilder image = BaseImage(Kind::Pe32, 0x160000);
        image.PlaceString(image.FileOffsetOf(kNameRva), "a.dll");
        for (uint32_t d = 0; d < descriptors; ++d) {
            const uint32_t descriptor = image.FileOffsetOf(kDescriptorsRva) + 20 * d;
            image.PlaceU32(descriptor + kName, kNameRva);
            image.PlaceU32(descriptor + kFirstThunk, kEmptyTableRva);
        }
        // The declared size covers one descriptor; the walk still visits all of them until the
        // zero descriptor after the last.
        image.SetDataDirectory(kImportDirectoryEntry, kDescriptorsRva, 20);
        const auto result = RunOnImage(image.Build(), "/i");
        std::string listed;
        for (uint32_t d = 0; d < 65536; ++d) listed += Dll("a.dll");
        const std::string expected = descriptors == 65536
                                         ? Report(Summary(20, 0x10000, 0x600 + 0x10000 - kIdataRva), listed)
                                         : kBanner + std::string("\nImport directory lists more than 65536 DLLs\n");
        EXPECT_EQ(FirstDifference(result.output, expected), "");
        EXPECT_EQ(result.status, descriptors == 65536 ? 0 : 1);
    }
}

TEST(ImportTables, TableRunningIntoTheEndOfTheFileEndsAtTheCutThunk) {
    for (Kind kind : {Kind::Pe32, Kind::Pe32Plus}) {
        SCOPED_TRACE(kind == Kind::Pe32 ? "PE32" : "PE32+");
        ImageBuilder image = BaseImage(kind);
        const ImportDirectoryLayout layout =
            PlaceImportDirectory(image, kIdataRva, {{"one.dll", {ByName("Alpha", 1)}, false}});
        // Two whole thunks and half a third, the last bytes of the file, with no zero thunk.
        const uint32_t tableRva = kLastRva + 1 - layout.thunkSize * 5 / 2;
        image.PlaceU32(image.FileOffsetOf(layout.dlls[0].descriptorRva) + kFirstThunk, tableRva);
        PlaceThunk(image, tableRva, 0, kIdataRva + 0x100);
        // Offset kIdataOffset + 0x100 is RVA kIdataRva + 0x100, where thunk 0 points.
        image.PlaceU16(kIdataOffset + 0x100, 5);
        image.PlaceString(kIdataOffset + 0x102, "Whole");
        PlaceThunk(image, tableRva, 1, kind == Kind::Pe32 ? kOrdinalFlag32 | 4 : kOrdinalFlag64 | 4);
        // The half thunk is 0xFF bytes, neither zero nor whole; it ends the table after Whole and
        // ordinal 4, with no record and no message.
        image.Place(kFileSize - layout.thunkSize / 2, std::vector<uint8_t>(layout.thunkSize / 2, 0xFF));
        const std::vector<uint8_t> bytes = image.Build();
        const auto result = RunOnImage(bytes, "/i");
        EXPECT_EQ(result.output, Report(Summary(40, 8192, 1536), Dll("one.dll") + Named("Whole", 5) + Ordinal(4)));
        EXPECT_EQ(ErrorTextLeftBehind(bytes), "");
    }
}

// A record's name, ordinal and hint start at zero and only the fields read from the file are
// filled in.
TEST(ImportTables, RecordsStartZeroFilled) {
    ImageBuilder image = BaseImage(Kind::Pe32);
    const ImportDirectoryLayout layout = PlaceImportDirectory(
        image, kIdataRva,
        {{"one.dll", {ByName("Alpha", 0xFFFF), ByOrdinal(7), ByName("Hint only", 0), ByName("Half", 0)}}});
    // The third entry holds a hint and an empty name; the fourth lies in the file's last byte,
    // one byte of its hint.
    image.PlaceU16(kIdataOffset + 0x200, 0x4321);
    // Two zero bytes make the name at 0x2202 empty.
    image.PlaceU16(kIdataOffset + 0x202, 0);
    PlaceThunk(image, layout.dlls[0].lookupTableRva, 2, kIdataRva + 0x200);
    // The entry at kLastRva has only the low byte of its hint in the file, so the hint reads as
    // 0xAB.
    PlaceThunk(image, layout.dlls[0].lookupTableRva, 3, kLastRva);
    image.Place(kFileSize - 1, {0xAB});
    const std::vector<uint8_t> bytes = image.Build();

    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, bytes));
    ASSERT_TRUE(pe.LoadImports());
    ASSERT_EQ(pe.importedDlls.size(), 1u);
    const std::vector<ImportedFunction>& functions = pe.importedDlls[0].functions;
    ASSERT_EQ(functions.size(), 4u);
    const struct {
        const char* name;
        uint32_t ordinal;
        uint32_t hint;
    } expected[] = {{"Alpha", 0, 0xFFFF}, {"", 7, 0}, {"", 0, 0x4321}, {"", 0, 0xAB}};
    for (size_t i = 0; i < functions.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(functions[i].name, expected[i].name);
        EXPECT_EQ(functions[i].ordinal, expected[i].ordinal);
        EXPECT_EQ(functions[i].hint, expected[i].hint);
    }
    // Records with an empty name are listed by their ordinal, so the last two show as ordinal 0,
    // and hint 0xFFFF prints as 65535.
    EXPECT_EQ(
        RunOnImage(bytes, "/i").output,
        Report(Summary(40, 8192, 1536), Dll("one.dll") + Named("Alpha", 65535) + Ordinal(7) + Ordinal(0) + Ordinal(0)));
}

TEST(ImportTables, NamesWithoutTerminatorAreCut) {
    struct {
        size_t dllNameLength, functionNameLength, dllNameShown, functionNameShown;
    } cases[] = {{127, 143, 127, 143}, {128, 144, 127, 143}, {300, 300, 127, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dllNameLength);
        ImageBuilder image = BaseImage(Kind::Pe32Plus);
        PlaceImportDirectory(
            image, kIdataRva,
            {{std::string(c.dllNameLength, 'D'), {ByName(std::string(c.functionNameLength, 'f'), 1)}}});
        EXPECT_EQ(RunOnImage(image.Build(), "/i").output,
                  Report(Summary(40, 8192, 1536),
                         Dll(std::string(c.dllNameShown, 'D')) + Named(std::string(c.functionNameShown, 'f'), 1)));
    }
}

// A seek fails only at an offset of 2^31 or more, beyond any file the loader accepts and so
// beyond every bounds test. Raising the recorded file size lets such offsets through.
struct SeekFailureCase {
    const char* name;
    std::function<void(ImageBuilder&, const ImportDirectoryLayout&)> edit;
    // How many DLLs the PeFile holds after the failure.
    size_t dllsListed;
    // How many functions the last of those DLLs holds.
    size_t functionsOfTheLast;
    const char* errorText;
};

TEST(ImportTables, FailedSeeksEndTheTableOrTheWalkWithoutFallback) {
    // 2^31, in no section, so as an RVA it is read as that same file offset.
    constexpr uint32_t kUnseekable = 0x80000000;
    const SeekFailureCase cases[] = {
        {"to the descriptors",
         [&](ImageBuilder& image, const ImportDirectoryLayout&) {
             // The descriptors' seek fails, so no DLL is recorded.
             image.SetDataDirectory(kImportDirectoryEntry, kUnseekable, 40);
         },
         0, 0, "Failed to seek import table file offset"},
        {"to the second DLL name",
         [&](ImageBuilder& image, const ImportDirectoryLayout& layout) {
             // one.dll is recorded with both its functions, and the walk ends at two.dll's name.
             PlaceDescriptorField(image, layout, 1, kName, kUnseekable);
         },
         1, 2, "Failed to seek import dll name offset"},
        {"to the lookup table",
         [&](ImageBuilder& image, const ImportDirectoryLayout& layout) {
             // two.dll is recorded with no functions, and its address table is not read in its
             // place.
             PlaceDescriptorField(image, layout, 1, kOriginalFirstThunk, kUnseekable);
         },
         2, 0, "Failed to seek Imported Function Address Table File Offset"},
        {"to the first hint/name entry",
         [&](ImageBuilder& image, const ImportDirectoryLayout& layout) {
             // Bit 63 is clear, so the PE32+ thunk names a hint/name entry at offset 2^31.
             PlaceThunk(image, layout.dlls[1].lookupTableRva, 0, kUnseekable);
         },
         2, 0, "Failed to seek Imported Function Address File Offset"},
    };
    for (const SeekFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // PE32+, where a thunk of 2^31 names a hint/name entry.
        ImageBuilder image = BaseImage(Kind::Pe32Plus);
        const ImportDirectoryLayout layout = PlaceImportDirectory(
            image, kIdataRva, {{"one.dll", {ByName("Alpha", 1), ByOrdinal(2)}}, {"two.dll", {ByName("Beta", 3)}}});
        c.edit(image, layout);
        PeFile pe;
        ASSERT_TRUE(LoadImage(pe, image.Build()));
        // Set after the load so that the bounds tests pass offsets below 2^32 and the seek itself
        // is what fails.
        pe.fileSize = 0xFFFFFFFF;
        // Each failed seek ends the walk or the table without failing LoadImports; only the error
        // text records it.
        EXPECT_TRUE(pe.LoadImports());
        EXPECT_STREQ(pe.GetErrorText(), c.errorText);
        ASSERT_EQ(pe.importedDlls.size(), c.dllsListed);
        if (c.dllsListed != 0) {
            EXPECT_EQ(pe.importedDlls.back().functions.size(), c.functionsOfTheLast);
        }
    }
}

}  // namespace
