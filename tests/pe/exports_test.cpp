// SPDX-License-Identifier: Apache-2.0
// The export directory reader and the /e report: every failure message, the boundaries of the
// directory range, forwarder splitting, and directories built to mislead the reader.
#include <algorithm>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "pe/byte_view.h"
#include "pe/pe_file.h"
#include "builder/export_builder.h"
#include "builder/image_builder.h"
#include "tests/support/load_image.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace {

// The library under test.
using namespace vantor;

using vantor::builder::EditExportHeader;
using vantor::builder::ExportBuilder;
using testing_support::FailureLine;
using testing_support::FirstDifference;
using vantor::builder::ImageBuilder;
using testing_support::kBanner;
using testing_support::LoadImage;
using vantor::builder::PutU32;
using testing_support::RunOnImage;
using testing_support::Padded;
using testing_support::Report;
using testing_support::RunTool;
using testing_support::SamplePath;

// RVAs inside .edata map to file offsets by the fixed distance between this and kDirectoryOffset,
// which is all EdataOffset relies on.
constexpr uint32_t kDirectoryRva = 0x2000;     // .edata
constexpr uint32_t kDirectoryOffset = 0x600;   // its raw data
// Entry i of the address table therefore sits at byte 40 + 4 * i of the built bytes;
// AddressTableEntry and the PutU32 edits below depend on this layout.
constexpr uint32_t kAddressTable = 40;         // where the builder puts the address table

// .text at 0x1000 (file 0x400) and .edata at 0x2000 (file 0x600) holding the directory bytes;
// data directory 0 gives the directory with `size` bytes (all of them when not given).
ImageBuilder ExportImage(const std::vector<uint8_t>& bytes, uint32_t size, ImageBuilder::Kind kind = ImageBuilder::Kind::Pe32) {
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    // Rounds the directory's byte count up to a whole 0x200 block, never less than one. For
    // example, 67 bytes become (67 + 0x1FF) & ~0x1FF = 0x200, and 0x201 bytes become 0x400. The
    // file then ends at 0x600 + rawSize, which is where the "Size beyond the file" cases start to
    // fail.
    const uint32_t rawSize = std::max<uint32_t>(0x200, (static_cast<uint32_t>(bytes.size()) + 0x1FF) & ~0x1FFu);
    // Virtual and raw sizes are equal, so every RVA from 0x2000 to 0x2000 + rawSize maps
    // one-to-one onto 0x600 + (RVA - 0x2000).
    image.AddSection(".edata", kDirectoryRva, rawSize, kDirectoryOffset, rawSize, 0x40000040);
    image.Place(kDirectoryOffset, bytes);
    // `size` is independent of the bytes placed, so cases can shrink the range to cut tables and
    // strings short, or grow it past the file.
    image.SetDataDirectory(kExportDirectoryEntry, kDirectoryRva, size);
    return image;
}

// The directory's range covers exactly the builder's bytes, no more and no less.
ImageBuilder ExportImage(const std::vector<uint8_t>& bytes, ImageBuilder::Kind kind = ImageBuilder::Kind::Pe32) {
    return ExportImage(bytes, static_cast<uint32_t>(bytes.size()), kind);
}

// Holds only for RVAs that ExportImage places in .edata; for example, 0x2043 gives 0x643.
uint32_t EdataOffset(uint32_t rva) { return rva - kDirectoryRva + kDirectoryOffset; }

// The export address table entry at index, as the builder wrote it.
uint32_t AddressTableEntry(const std::vector<uint8_t>& bytes, uint32_t index) {
    // Lets forwarder cases learn where the builder put each forwarder string without knowing its
    // layout. A forwarder's row shows the entry's RVA and that RVA's file offset.
    return ByteView{bytes.data(), static_cast<uint32_t>(bytes.size())}.U32At(kAddressTable + 4 * index);
}


// The fields are int64_t so that a case can expect a value the report prints as signed, such as
// -2147483648 for 0x80000000. The RVA and offset default to the .edata placement, printed as 8192
// and 1536.
std::string Summary(int64_t size, int64_t functions, int64_t names, int64_t rva = kDirectoryRva,
                    int64_t offset = kDirectoryOffset) {
    return "\nExport Size    : " + std::to_string(size) + "\nNumber of Func : " + std::to_string(functions) +
           "\nNumber of Names: " + std::to_string(names) + "\nVirtual Address: " + std::to_string(rva) +
           "\nFile Offset    : " + std::to_string(offset);
}

// The widths of 54, 5, 10 and 10 match the report's columns. A longer value is expected to widen
// its line rather than be cut (see the 60-W name and the six-digit ordinals). The forwarder suffix
// appears only when one is given.
std::string Row(const std::string& name, int64_t ordinal, int64_t rva, int64_t offset,
                const std::string& forwarder = "") {
    return "\nFunction Name: " + Padded(name, 54) + "  Ordinal: " + Padded(std::to_string(ordinal), 5) +
           "  Entry RVA: " + Padded(std::to_string(rva), 10) + "  Entry File Offset: " +
           Padded(std::to_string(offset), 10) + (forwarder.empty() ? "" : "  --> Forwarder: " + forwarder);
}


// One export, 0x1000, named Alpha: 67 bytes.
std::vector<uint8_t> OneNamedExport() {
    ExportBuilder exports(kDirectoryRva);
    // AddFunction returns the index that AddName takes, so Alpha names function 0, which the
    // expectations show at ordinal 1.
    exports.AddName("Alpha", exports.AddFunction(0x1000));
    return exports.Build();
}

// Two functions, at 0x1000 and 0x1010 (file 0x400 and 0x410), with these names in this order.
std::vector<uint8_t> TwoFunctions(const std::vector<std::pair<std::string, uint16_t>>& names = {}) {
    ExportBuilder exports(kDirectoryRva);
    exports.AddFunction(0x1000);
    exports.AddFunction(0x1010);
    // Names are added in the given order, and that order matters: when two names share a function,
    // the report keeps the later one.
    for (const auto& [name, function] : names) exports.AddName(name, function);
    return exports.Build();
}

// Their two report lines, with the names they are expected to take.
std::string TwoFunctionRows(const std::string& first, const std::string& second) {
    // The offsets follow from .text mapping 0x1000 to file 0x400, so 0x1010 lands at 0x410.
    return Row(first, 1, 0x1000, 0x400) + Row(second, 2, 0x1010, 0x410);
}

// A directory with no functions in the last bytes of a 0x1000-byte file, at an RVA that no
// section holds (so its file offset is the RVA itself).
std::vector<uint8_t> DirectoryNearTheEndOfTheFile(uint32_t directoryRva) {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    // Fixing the file at 0x1000 bytes makes 0xFD8 + 40 end exactly at the file's end, while 0xFD9
    // + 40 passes it by one byte.
    image.fileSize = 0x1000;
    // The directory is placed at its RVA as a file offset because no section maps it.
    image.Place(directoryRva, ExportBuilder(directoryRva).Build());
    // Size 40 covers only the header, so no table has room.
    image.SetDataDirectory(kExportDirectoryEntry, directoryRva, 40);
    return image.Build();
}

// Each case gives its name for the trace, the whole built image and the exact expected standard
// output.
struct OutputCase {
    std::string name;
    std::vector<uint8_t> image;
    std::string output;
};

void ExpectOutputs(const std::vector<OutputCase>& cases) {
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.name);
        // RunOnImage runs the tool on the built image with the /e option.
        const auto result = RunOnImage(c.image, "/e");
        EXPECT_EQ(result.output, c.output);
        // A report ends a successful run; a failure line a failed one.
        EXPECT_EQ(result.status, c.output.find("\nExport Size    : ") != std::string::npos ? 0 : 1);
    }
}

TEST(ExportReport, SampleDll) {
    const std::string report = std::string(kBanner) +
        "\nExport Size    : 176"
        "\nNumber of Func : 6"
        "\nNumber of Names: 4"
        "\nVirtual Address: 8192"
        "\nFile Offset    : 1536"
        "\nFunction Name: AddNumbers                                              Ordinal: 1      Entry RVA: 4096        Entry File Offset: 1024      "
        "\nFunction Name: MultiplyNumbers                                         Ordinal: 2      Entry RVA: 4112        Entry File Offset: 1040      "
        "\nFunction Name:                                                         Ordinal: 4      Entry RVA: 4128        Entry File Offset: 1056      "
        "\nFunction Name: SampleAlloc                                             Ordinal: 5      Entry RVA: 8346        Entry File Offset: 1690        --> Forwarder: NTDLL.RtlAllocateHeap"
        "\nFunction Name: SampleCounter                                           Ordinal: 6      Entry RVA: 12288       Entry File Offset: 3584      "
        "\n";
    // Every spelling of the option listed here is expected to print the same report and succeed.
    for (const char* option : {"/e", "/E", "-e", "ee", "/exports"}) {
        const auto result = RunTool({SamplePath("sample32.dll"), option});
        EXPECT_EQ(result.output, report) << option;
        EXPECT_EQ(result.status, 0);
    }
    // A file without exports fails with exit status 1 and a single failure line.
    const auto noExports = RunTool({SamplePath("sample64.exe"), "/e"});
    EXPECT_EQ(noExports.output, FailureLine("File has no export directory"));
    EXPECT_EQ(noExports.status, 1);
}

std::vector<OutputCase> FailureCases() {
    std::vector<OutputCase> cases;
    // A failure case expects nothing but the failure line; ExpectOutputs then requires status 1.
    const auto add = [&](const std::string& name, const ImageBuilder& image, const char* message) {
        cases.push_back({name, image.Build(), FailureLine(message)});
    };
    // The same 67-byte directory serves every case that breaks the image rather than the
    // directory.
    const std::vector<uint8_t> directory = OneNamedExport();

    // NumberOfRvaAndSizes lives in a different optional header for each kind, so both are zeroed
    // in turn.
    for (const auto kind : {ImageBuilder::Kind::Pe32, ImageBuilder::Kind::Pe32Plus}) {
        ImageBuilder image = ExportImage(directory, kind);
        // The generic lambda fits whichever header type the builder passes for the kind.
        image.EditOptionalHeader([](auto& h) { h.NumberOfRvaAndSizes = 0; });
        add(kind == ImageBuilder::Kind::Pe32 ? "no data directories, PE32" : "no data directories, PE32+", image,
            "NumberOfRvaAndSizes is less than 1. There is no export table");
    }

    // A zero VirtualAddress counts as no directory, even though Size is non-zero.
    ImageBuilder noRva = ExportImage(directory);
    noRva.SetDataDirectory(kExportDirectoryEntry, 0, static_cast<uint32_t>(directory.size()));
    add("VirtualAddress zero", noRva, "File has no export directory");
    add("Size zero", ExportImage(directory, 0), "File has no export directory");

    // 0xFD9 + 40 = 0x1001, one byte past the 0x1000-byte file. This case fails, whereas the
    // boundary case at 0xFD8 is reported.
    cases.push_back({"directory one byte beyond the last 40 bytes of the file", DirectoryNearTheEndOfTheFile(0xFD9),
                     FailureLine("Export Directory is not in file. File has no export directory")});

    // .edata's raw data runs from 0x600 to the end of the file at 0x800.
    for (const uint32_t size : {0x201u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        add("Size beyond the file: " + std::to_string(size), ExportImage(directory, size),
            "Failed to read Export Directory Section");

    // 39 is one byte short of the header. Size 40 passes, as the near-the-end boundary case shows.
    add("Size below the 40-byte header", ExportImage(directory, 39),
        "Export directory size is less than the 40 bytes of its header");

    std::vector<uint8_t> oneEntryTooMany = TwoFunctions();
    // Two entries fill bytes 40 to 48, so a range of 48 holds them. Claiming three entries needs
    // the table to run to 52, four bytes past the range.
    EditExportHeader(oneEntryTooMany, [](IMAGE_EXPORT_DIRECTORY& h) { h.NumberOfFunctions = 3; });
    add("address table one entry beyond the range", ExportImage(oneEntryTooMany, 48),
        "Export directory address of functions table passes end of export section");

    std::vector<uint8_t> noFunctionsBeyond = ExportBuilder(kDirectoryRva).Build();
    EditExportHeader(noFunctionsBeyond, [&](IMAGE_EXPORT_DIRECTORY& h) {
        // Even an empty table must start inside the range or exactly at its end. Here it starts
        // one byte past the end, unlike the matching boundary case, which passes.
        h.AddressOfFunctions = kDirectoryRva + static_cast<uint32_t>(noFunctionsBeyond.size()) + 1;
    });
    add("no functions, address table beyond the range", ExportImage(noFunctionsBeyond),
        "Export directory address of functions table passes end of export section");

    for (const uint32_t functions : {0u, 1u}) {
        std::vector<uint8_t> before = OneNamedExport();
        EditExportHeader(before, [&](IMAGE_EXPORT_DIRECTORY& h) {
            h.NumberOfFunctions = functions;
            // With no functions the table address 0 still counts, since 0 lies below 0x2000. With
            // one function, 0x1FFC starts four bytes before the range.
            h.AddressOfFunctions = functions == 0 ? 0 : kDirectoryRva - 4;
        });
        add("address table below the range, functions: " + std::to_string(functions), ExportImage(before),
            "Export directory address of functions table starts before export section");
    }

    // A range whose 32-bit end wraps past 2^32 ends below its start: no table fits in it.
    ImageBuilder wrapping;
    // 0xFFFFFE00 is a multiple of 0x200 but not of 0x1000, so the section can start there only
    // with this alignment.
    wrapping.optionalHeader32.SectionAlignment = 0x200;
    wrapping.AddSection(".edata", 0xFFFFFE00, 0x1FF, 0x400, 0x400);
    wrapping.Place(0x400, ExportBuilder(0xFFFFFE00).Build());
    // 0xFFFFFE00 + 0x400 is 0x1_0000_0200, which in 32 bits is 0x200. The range's end is thus
    // below its start, and even the header's empty table cannot fit.
    wrapping.SetDataDirectory(kExportDirectoryEntry, 0xFFFFFE00, 0x400);
    add("a range that wraps past 2^32", wrapping,
        "Export directory address of functions table passes end of export section");
    return cases;
}

TEST(LoadExports, EachFailureIsReportedWithItsMessage) { ExpectOutputs(FailureCases()); }

TEST(LoadExports, WithoutAnOpenFileThereIsNothingToRead) {
    PeFile pe;
    // Nothing was loaded into pe, so LoadExports fails before reading anything and leaves its own
    // message.
    EXPECT_FALSE(pe.LoadExports());
    EXPECT_STREQ(pe.GetErrorText(), "File handle is null. Can't load exports");
}

std::vector<OutputCase> BoundaryCases() {
    std::vector<OutputCase> cases;
    // 0xFD8 + 40 = 0x1000 ends exactly at the file's end. The offset printed equals the RVA
    // because no section maps it.
    cases.push_back({"directory in the last 40 bytes of the file, no functions", DirectoryNearTheEndOfTheFile(0xFD8),
                     Report(Summary(40, 0, 0, 0xFD8, 0xFD8))});

    // 0x200 is all of .edata's raw data from 0x600 to 0x800, one byte less than the failing 0x201.
    cases.push_back({"Size exactly what the file holds", ExportImage(OneNamedExport(), 0x200).Build(),
                     Report(Summary(0x200, 1, 1) + Row("Alpha", 1, 0x1000, 0x400))});

    // 48 = 40 header bytes + 2 entries of 4, so the table ends exactly at the range's end and
    // passes.
    cases.push_back({"address table ending exactly at the end of the range", ExportImage(TwoFunctions(), 48).Build(),
                     Report(Summary(48, 2, 0) + TwoFunctionRows("", ""))});

    std::vector<uint8_t> noFunctionsAtEnd = ExportBuilder(kDirectoryRva).Build();
    const uint32_t noFunctionsSize = static_cast<uint32_t>(noFunctionsAtEnd.size());
    EditExportHeader(noFunctionsAtEnd,
                     [&](IMAGE_EXPORT_DIRECTORY& h) { h.AddressOfFunctions = kDirectoryRva + noFunctionsSize; });
    cases.push_back({"no functions, address table at the end of the range", ExportImage(noFunctionsAtEnd).Build(),
                     Report(Summary(noFunctionsSize, 0, 0))});

    // The first entry points at the directory's own first bytes, which spell "A.B".
    std::vector<uint8_t> edges = TwoFunctions();
    const uint32_t edgesSize = static_cast<uint32_t>(edges.size());
    EditExportHeader(edges, [](IMAGE_EXPORT_DIRECTORY& h) { h.Characteristics = 0x00422E41; });
    // Entry 0 points at the range's first byte and is read as the forwarder "A.B". The start of
    // the range is inside it.
    PutU32(edges, kAddressTable, kDirectoryRva);
    // Entry 1 points at VirtualAddress + Size, one past the range, and is reported as an ordinary
    // export. The forwarder range is therefore half-open.
    PutU32(edges, kAddressTable + 4, kDirectoryRva + edgesSize);
    cases.push_back({"forwarder at VirtualAddress, export at VirtualAddress + Size", ExportImage(edges).Build(),
                     Report(Summary(edgesSize, 2, 0) + Row("", 1, kDirectoryRva, kDirectoryOffset, "A.B") +
                            Row("", 2, kDirectoryRva + edgesSize, kDirectoryOffset + edgesSize))});

    // Early and Late both name function 0. Late is added after Early and replaces it, yet Number
    // of Names still counts all three.
    const std::vector<uint8_t> twoNames = TwoFunctions({{"Early", 0}, {"Other", 1}, {"Late", 0}});
    cases.push_back({"two names for one function: the later one", ExportImage(twoNames).Build(),
                     Report(Summary(twoNames.size(), 2, 3) + TwoFunctionRows("Late", "Other"))});

    ExportBuilder gaps(kDirectoryRva);
    gaps.AddFunction(0x1000);
    // Address entries of zero produce no row, but they still take their ordinal. So 0x1030, the
    // fourth entry, is reported at ordinal 4.
    gaps.AddFunction(0);
    gaps.AddFunction(0);
    gaps.AddFunction(0x1030);
    const std::vector<uint8_t> gapsBytes = gaps.Build();
    cases.push_back({"zero entries leave gaps in the ordinals", ExportImage(gapsBytes).Build(),
                     Report(Summary(gapsBytes.size(), 4, 0) + Row("", 1, 0x1000, 0x400) + Row("", 4, 0x1030, 0x430))});

    // Base 0 gives ordinals 0, 1 and 2. Base 0xFFFFFFFF prints as -1, and the next two ordinals
    // wrap in 32 bits to 0 and 1.
    for (const uint32_t base : {0u, 0xFFFFFFFFu}) {
        ExportBuilder exports(kDirectoryRva);
        exports.base = base;
        for (uint32_t rva : {0x1000u, 0x1010u, 0x1020u}) exports.AddFunction(rva);
        const std::vector<uint8_t> bytes = exports.Build();
        const int64_t first = base == 0 ? 0 : -1;
        cases.push_back({"ordinals from Base " + std::to_string(base), ExportImage(bytes).Build(),
                         Report(Summary(bytes.size(), 3, 0) + Row("", first, 0x1000, 0x400) +
                                Row("", first + 1, 0x1010, 0x410) + Row("", first + 2, 0x1020, 0x420))});
    }
    return cases;
}

TEST(ExportReport, BoundariesOfTheDirectoryAndItsTables) { ExpectOutputs(BoundaryCases()); }

TEST(ExportReport, ColumnsPadWithoutCuttingAndNumbersAreSigned) {
    // Values of 2^31 and more: an RVA in no section (its own file offset), Base, NumberOfNames
    // (with tables that lie outside the directory, so that nothing is read for them).
    ExportBuilder exports(kDirectoryRva);
    // Base 99999 makes the second and third ordinals six digits long, one more than their
    // five-character column.
    exports.base = 99999;
    exports.AddFunction(0x1000);
    // The 60-character name exceeds its 54-character column and is printed whole, pushing the rest
    // of the line right.
    exports.AddName(std::string(60, 'W'), exports.AddFunction(0x1010));
    // 0x80000000 lies in no section, so its file offset is the RVA itself, and both print signed
    // as -2147483648.
    exports.AddFunction(0x80000000);
    std::vector<uint8_t> bytes = exports.Build();
    const std::string size = std::to_string(bytes.size());
    const std::string expected = std::string(kBanner) + "\nExport Size    : " + size +
        "\nNumber of Func : 3\nNumber of Names: 1\nVirtual Address: 8192\nFile Offset    : 1536"
        "\nFunction Name: " + std::string(54, ' ') + "  Ordinal: 99999  Entry RVA: 4096        Entry File Offset: 1024      "
        "\nFunction Name: " + std::string(60, 'W') + "  Ordinal: 100000  Entry RVA: 4112        Entry File Offset: 1040      "
        "\nFunction Name: " + std::string(54, ' ') + "  Ordinal: 100001  Entry RVA: -2147483648  Entry File Offset: -2147483648\n";
    EXPECT_EQ(RunOnImage(ExportImage(bytes).Build(), "/e").output, expected);

    EditExportHeader(bytes, [](IMAGE_EXPORT_DIRECTORY& h) {
        h.Base = 0x80000000;
        h.NumberOfNames = 0x80000000;
        // Putting the name tables at 0, outside the directory, keeps a NumberOfNames of 2^31 from
        // causing any reads, so only the printed count changes.
        h.AddressOfNames = 0;
        h.AddressOfNameOrdinals = 0;
    });
    EXPECT_EQ(RunOnImage(ExportImage(bytes).Build(), "/e").output,
              Report(Summary(bytes.size(), 3, -2147483648LL) + Row("", -2147483648LL, 0x1000, 0x400) +
                     Row("", -2147483647LL, 0x1010, 0x410) + Row("", -2147483646LL, -2147483648LL, -2147483648LL)));

    // A directory at RVA 2^31.
    ImageBuilder high;
    // An .edata at RVA 2^31 with raw data at 0x400 tests that a high directory address still maps
    // to its file offset.
    high.AddSection(".edata", 0x80000000, 0x1000, 0x400, 0x200);
    ExportBuilder highExports(0x80000000);
    // 0x80000100 maps to 0x400 + 0x100 = 0x500. As a signed 32-bit value it prints -2147483392.
    highExports.AddFunction(0x80000100);
    const std::vector<uint8_t> highBytes = highExports.Build();
    high.Place(0x400, highBytes);
    high.SetDataDirectory(kExportDirectoryEntry, 0x80000000, static_cast<uint32_t>(highBytes.size()));
    EXPECT_EQ(RunOnImage(high.Build(), "/e").output,
              Report(Summary(highBytes.size(), 1, 0, -2147483648LL, 0x400) + Row("", 1, -2147483392LL, 0x500)));
}

struct ForwarderCase {
    std::string forwarder;
    // When `fails` is set, `printed` holds the failure message instead of the split name.
    std::string printed;  // DLL.Function, or the failure message
    bool fails;
};

TEST(ExportReport, ForwarderStringsAreSplitAtDots) {
    // These expectations show the splitting rules. Leading dots are skipped, a run of dots
    // separates like one dot, anything after the function part is dropped, and a trailing dot is
    // ignored. A string with no function part fails with one message; a string with no DLL part
    // fails with another.
    const ForwarderCase cases[] = {
        {"NTDLL.RtlAllocateHeap", "NTDLL.RtlAllocateHeap", false},
        {"NTDLL.#12", "NTDLL.#12", false},
        {"..NTDLL.RtlAllocateHeap", "NTDLL.RtlAllocateHeap", false},
        {"NTDLL...RtlAllocateHeap", "NTDLL.RtlAllocateHeap", false},
        {"NTDLL.RtlAllocateHeap.Extra.More", "NTDLL.RtlAllocateHeap", false},
        {"NTDLL.RtlAllocateHeap.", "NTDLL.RtlAllocateHeap", false},
        {"NTDLL", "Unable to get forwarded function name", true},
        {"NTDLL...", "Unable to get forwarded function name", true},
        {"", "Unable to get forwarded DLL name", true},
        {"...", "Unable to get forwarded DLL name", true},
    };
    for (const ForwarderCase& c : cases) {
        SCOPED_TRACE("forwarder \"" + c.forwarder + "\"");
        ExportBuilder exports(kDirectoryRva);
        exports.AddFunction(0x1000);
        // Function 0 is an ordinary export, so a forwarder failure is seen after one record has
        // already been read.
        exports.AddForwarder(c.forwarder);
        const std::vector<uint8_t> bytes = exports.Build();
        // The forwarder's RVA is whatever the builder wrote into entry 1; its file offset follows
        // from EdataOffset.
        const uint32_t rva = AddressTableEntry(bytes, 1);
        const auto result = RunOnImage(ExportImage(bytes).Build(), "/e");
        if (c.fails) {
            EXPECT_EQ(result.output, FailureLine(c.printed));
            EXPECT_EQ(result.status, 1);
        } else {
            EXPECT_EQ(result.output, Report(Summary(bytes.size(), 2, 0) + Row("", 1, 0x1000, 0x400) +
                                            Row("", 2, rva, EdataOffset(rva), c.printed)));
            EXPECT_EQ(result.status, 0);
        }
    }
}

// A failed forwarder ends the operation: the summary stays unwritten and the records before it
// are never reported.
TEST(LoadExports, FailureLeavesTheSummaryUnwritten) {
    ExportBuilder exports(kDirectoryRva);
    exports.AddFunction(0x1000);
    exports.AddForwarder("NTDLL");
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, ExportImage(exports.Build()).Build())) << pe.GetErrorText();
    EXPECT_FALSE(pe.LoadExports());
    EXPECT_STREQ(pe.GetErrorText(), "Unable to get forwarded function name");
    // The header has already been copied when the forwarder fails, so NumberOfFunctions shows the
    // directory's 2.
    EXPECT_EQ(pe.exportDirectory.NumberOfFunctions, 2u);
    // The record of function 0 was stored before the failure and stays in the list, although it is
    // never reported.
    EXPECT_EQ(pe.exportedFunctions.size(), 1u);
    EXPECT_EQ(pe.exportSize, 0u);
    EXPECT_EQ(pe.exportRva, 0u);
    EXPECT_EQ(pe.exportFileOffset, 0u);
    EXPECT_EQ(pe.exportNumberOfFunctions, 0u);
    EXPECT_EQ(pe.exportNumberOfNames, 0u);
}

std::vector<OutputCase> HostileCases() {
    std::vector<OutputCase> cases;

    // Ordinals 2 and 0xFFFF fall outside the two functions and name nothing. All four names still
    // count in Number of Names.
    const std::vector<uint8_t> beyond = TwoFunctions({{"First", 0}, {"Beyond", 2}, {"Far", 0xFFFF}, {"Second", 1}});
    cases.push_back({"ordinals at or above NumberOfFunctions are ignored", ExportImage(beyond).Build(),
                     Report(Summary(beyond.size(), 2, 4) + TwoFunctionRows("First", "Second"))});

    // Two functions named Alpha and Beta; each table is then moved to the last bytes of the
    // directory, where its first entry lies inside and its second outside.
    const std::vector<uint8_t> namedBytes = TwoFunctions({{"Alpha", 0}, {"Beta", 1}});
    const uint32_t namedSize = static_cast<uint32_t>(namedBytes.size());

    std::vector<uint8_t> namePointersCut = namedBytes;
    // Bytes 48 to 52 hold Alpha's name pointer. Appended at the end, that pointer is the last 4
    // bytes of the range, while Beta's would lie past it. Alpha therefore names function 0, and
    // function 1 gets no name.
    namePointersCut.insert(namePointersCut.end(), namedBytes.begin() + 48, namedBytes.begin() + 52);
    EditExportHeader(namePointersCut, [&](IMAGE_EXPORT_DIRECTORY& h) { h.AddressOfNames = kDirectoryRva + namedSize; });
    cases.push_back({"name pointer table running out of the directory", ExportImage(namePointersCut).Build(),
                     Report(Summary(namedSize + 4, 2, 2) + TwoFunctionRows("Alpha", ""))});

    std::vector<uint8_t> ordinalsCut = namedBytes;
    ordinalsCut.insert(ordinalsCut.end(), {1, 0});  // Alpha names function 1
    // Only the first ordinal, 1, fits in the range. Alpha moves to function 1, and Beta's
    // unreadable ordinal leaves function 0 without a name.
    EditExportHeader(ordinalsCut, [&](IMAGE_EXPORT_DIRECTORY& h) { h.AddressOfNameOrdinals = kDirectoryRva + namedSize; });
    cases.push_back({"ordinal table running out of the directory", ExportImage(ordinalsCut).Build(),
                     Report(Summary(namedSize + 2, 2, 2) + TwoFunctionRows("", "Alpha"))});

    std::vector<uint8_t> tablesBelow = namedBytes;
    EditExportHeader(tablesBelow, [](IMAGE_EXPORT_DIRECTORY& h) {
        // Both tables start before 0x2000, so no name is mapped at all, yet the summary still
        // prints NumberOfNames as 2.
        h.AddressOfNames = kDirectoryRva - 8;
        h.AddressOfNameOrdinals = kDirectoryRva - 4;
    });
    cases.push_back({"name tables below the directory", ExportImage(tablesBelow).Build(),
                     Report(Summary(namedSize, 2, 2) + TwoFunctionRows("", ""))});

    ExportBuilder stray(kDirectoryRva);
    for (uint16_t i = 0; i < 4; ++i) stray.AddName("Name" + std::to_string(i), stray.AddFunction(0x1000 + 0x10 * i));
    std::vector<uint8_t> strayBytes = stray.Build();
    const uint32_t straySize = static_cast<uint32_t>(strayBytes.size());
    // The name pointer table follows the four-entry address table, at 40 + 16 = 56.
    const uint32_t namePointers = kAddressTable + 4 * 4;
    // The three rewritten pointers test both edges of the directory and a section outside it. A
    // name must start within [VirtualAddress, VirtualAddress + Size), so only Name0 keeps its
    // name.
    PutU32(strayBytes, namePointers + 4, kDirectoryRva + straySize);  // just past the end
    PutU32(strayBytes, namePointers + 8, 0x1000);                      // in .text
    PutU32(strayBytes, namePointers + 12, kDirectoryRva - 1);          // just before the start
    cases.push_back({"name RVAs outside the directory give no name", ExportImage(strayBytes).Build(),
                     Report(Summary(straySize, 4, 4) + Row("Name0", 1, 0x1000, 0x400) + Row("", 2, 0x1010, 0x410) +
                            Row("", 3, 0x1020, 0x420) + Row("", 4, 0x1030, 0x430))});

    // The last string loses its zero; bytes that follow in the file are not part of it.
    ExportBuilder tailName(kDirectoryRva);
    tailName.AddName("Tail", tailName.AddFunction(0x1000));
    std::vector<uint8_t> tailNameBytes = tailName.Build();
    // The terminating zero becomes 'X', and Size excludes that byte, so the name is read as "Tail"
    // and ends at the range's end.
    tailNameBytes.back() = 'X';
    cases.push_back({"name without its zero ends at the end of the directory",
                     ExportImage(tailNameBytes, static_cast<uint32_t>(tailNameBytes.size() - 1)).Build(),
                     Report(Summary(tailNameBytes.size() - 1, 1, 1) + Row("Tail", 1, 0x1000, 0x400))});

    for (const std::string& forwarder : {std::string("NTDLL.RtlFree"), std::string("NTDLL")}) {
        ExportBuilder tail(kDirectoryRva);
        tail.AddForwarder(forwarder);
        std::vector<uint8_t> bytes = tail.Build();
        // Size is taken before the insert, so the range stops just before the byte that becomes
        // '.'.
        const uint32_t size = static_cast<uint32_t>(bytes.size() - 1);
        bytes.back() = '.';
        // ".Fn" and its zero lie beyond the range. "NTDLL.RtlFree" still splits fully, but "NTDLL"
        // finds no function part and fails.
        bytes.insert(bytes.end(), {'F', 'n', 0});
        const uint32_t rva = AddressTableEntry(bytes, 0);
        cases.push_back({"forwarder " + forwarder + " without its zero ends at the end of the directory",
                         ExportImage(bytes, size).Build(),
                         forwarder == "NTDLL" ? FailureLine("Unable to get forwarded function name")
                                              : Report(Summary(size, 1, 0) + Row("", 1, rva, EdataOffset(rva), forwarder))});
    }

    ExportBuilder wide(kDirectoryRva);
    // Name fields hold at most 143 characters. The 143-character name prints whole, and the
    // 144-character one is cut to 143.
    wide.AddName(std::string(143, 'N'), wide.AddFunction(0x1000));
    wide.AddName(std::string(144, 'M'), wide.AddFunction(0x1010));
    // The DLL part is limited to 127 characters and the function part to 143. The first forwarder
    // fits exactly; the second, one over in each part, is cut to the same lengths.
    wide.AddForwarder(std::string(127, 'D') + "." + std::string(143, 'F'));
    wide.AddForwarder(std::string(128, 'E') + "." + std::string(144, 'G'));
    const std::vector<uint8_t> wideBytes = wide.Build();
    // Entries 2 and 3 are the two forwarders, because the two named functions were added first.
    const uint32_t exact = AddressTableEntry(wideBytes, 2);
    const uint32_t over = AddressTableEntry(wideBytes, 3);
    cases.push_back({"strings longer than their fields are cut", ExportImage(wideBytes).Build(),
                     Report(Summary(wideBytes.size(), 4, 2) + Row(std::string(143, 'N'), 1, 0x1000, 0x400) +
                            Row(std::string(143, 'M'), 2, 0x1010, 0x410) +
                            Row("", 3, exact, EdataOffset(exact), std::string(127, 'D') + "." + std::string(143, 'F')) +
                            Row("", 4, over, EdataOffset(over), std::string(127, 'E') + "." + std::string(143, 'G')))});
    return cases;
}

TEST(LoadExports, HostileDirectoriesAreReadSafely) { ExpectOutputs(HostileCases()); }

// Many forwarders may point into one long run of dots or name characters; wherever they start,
// each is split as if it were read on its own.
TEST(ExportReport, ForwardersInsideLongRunsSplitLikeAnyOther) {
    struct Forwarder {
        std::string text;
        std::string printed;
    };
    // A forwarder is split by its own rules wherever it starts. The 300 A's are cut to 127, and
    // the runs of 257 dots and 256 D's collapse and cut to one dot and 143 D's.
    const Forwarder forwarders[] = {
        {std::string(256, '.') + "K32.Fn", "K32.Fn"},
        {std::string(300, 'A') + "." + std::string(10, 'B'), std::string(127, 'A') + "." + std::string(10, 'B')},
        {std::string(255, 'C') + std::string(257, '.') + std::string(256, 'D'),
         std::string(127, 'C') + "." + std::string(143, 'D')},
    };
    struct Pointer {
        uint32_t forwarder;  // which string the entry points into
        uint32_t offset;     // and where
        std::string printed;
    };
    // Offsets land inside a string. 255 is the last leading dot, 256 is the K, and 257 cuts "K32"
    // to "32". Offset 299 of the second string and 254 of the third leave a single A or C.
    const Pointer pointers[] = {
        {0, 255, "K32.Fn"},
        {0, 256, "K32.Fn"},
        {0, 257, "32.Fn"},
        {1, 100, std::string(127, 'A') + "." + std::string(10, 'B')},
        {1, 299, "A." + std::string(10, 'B')},
        {2, 100, std::string(127, 'C') + "." + std::string(143, 'D')},
        {2, 254, "C." + std::string(143, 'D')},
    };
    ExportBuilder exports(kDirectoryRva);
    for (const Forwarder& forwarder : forwarders) exports.AddForwarder(forwarder.text);
    // These entries exist only to reserve address table slots 3 to 9. Each is overwritten below
    // with an RVA inside a forwarder string.
    for (size_t i = 0; i < std::size(pointers); ++i) exports.AddFunction(1);  // placeholders
    std::vector<uint8_t> bytes = exports.Build();

    std::string rows;
    uint32_t index = 0;
    for (const Forwarder& forwarder : forwarders) {
        const uint32_t rva = AddressTableEntry(bytes, index);
        rows += Row("", ++index, rva, EdataOffset(rva), forwarder.printed);
    }
    for (const Pointer& pointer : pointers) {
        // Adding the offset to a forwarder's start keeps the pointer inside that string, and so
        // inside the directory, which makes it read as a forwarder.
        const uint32_t rva = AddressTableEntry(bytes, pointer.forwarder) + pointer.offset;
        PutU32(bytes, kAddressTable + 4 * index, rva);
        rows += Row("", ++index, rva, EdataOffset(rva), pointer.printed);
    }
    // `index` ends at 10, three forwarders plus seven pointers, which is also the function count.
    EXPECT_EQ(RunOnImage(ExportImage(bytes).Build(), "/e").output, Report(Summary(bytes.size(), index, 0) + rows));
}

// The name walk counts in 32 bits: names past the 65535th are mapped too, and a later name for a
// function still replaces an earlier one.
TEST(LoadExports, MoreThan65535NamesAreAllMapped) {
    ExportBuilder exports(kDirectoryRva);
    // 65536 functions, each named once. This brings the name count to the first value a 16-bit
    // counter cannot hold.
    for (uint32_t i = 0; i < 0x10000; ++i) exports.AddName("n" + std::to_string(i), exports.AddFunction(0x1000000 + i));
    // These four later names for functions 0 to 3 lie beyond the 65536th name, so they are mapped
    // only if the walk counts past 0xFFFF.
    for (uint16_t i = 0; i < 4; ++i) exports.AddName("late" + std::to_string(i), i);
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, ExportImage(exports.Build()).Build())) << pe.GetErrorText();
    ASSERT_TRUE(pe.LoadExports()) << pe.GetErrorText();
    // 0x10004 = 65536 + 4 names, all counted.
    EXPECT_EQ(pe.exportNumberOfNames, 0x10004u);
    ASSERT_EQ(pe.exportedFunctions.size(), 0x10000u);
    EXPECT_STREQ(pe.exportedFunctions[0].name, "late0");
    EXPECT_STREQ(pe.exportedFunctions[3].name, "late3");
    // Function 4 had no later name, so it keeps n4.
    EXPECT_STREQ(pe.exportedFunctions[4].name, "n4");
    EXPECT_STREQ(pe.exportedFunctions[0xFFFF].name, "n65535");
}

// A record takes 432 bytes for the 4 of its address table entry, so the list is bounded: 262,144
// records pass and one more fails. Unused entries count for nothing, and the last entry an
// ordinal can name is still named in a table that long.
TEST(LoadExports, AtMost262144Records) {
    // 262144 = 2^18 stored records.
    constexpr uint32_t kLimit = 262144;
    for (uint32_t records : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(records);
        ExportBuilder exports(kDirectoryRva);
        // This zero entry stores no record. With 262144 further entries, NumberOfFunctions is
        // 262145 and the case still passes, since only records count toward the limit.
        exports.AddFunction(0);
        for (uint32_t i = 0; i < records; ++i) exports.AddFunction(0x1000);
        // 0xFFFF is the highest index a 16-bit name ordinal can hold. That entry exists only
        // because the table is this long.
        exports.AddName("Last", 0xFFFF);
        const std::vector<uint8_t> bytes = exports.Build();
        const auto result = RunOnImage(ExportImage(bytes).Build(), "/e");
        std::string expected = FailureLine("Export directory lists more than 262144 functions");
        if (records == kLimit) {
            std::string rows;
            // Rows start at ordinal 2 because the zero entry takes ordinal 1.
            for (uint32_t i = 1; i <= records; ++i) rows += Row(i == 0xFFFF ? "Last" : "", i + 1, 0x1000, 0x400);
            expected = Report(Summary(bytes.size(), records + 1, 1) + rows);
        }
        // FirstDifference is expected to give an empty string when the two outputs agree.
        EXPECT_EQ(FirstDifference(result.output, expected), "");
        EXPECT_EQ(result.status, records == kLimit ? 0 : 1);
    }
}

}  // namespace
