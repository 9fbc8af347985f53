// SPDX-License-Identifier: Apache-2.0
// The delay-load and bound import readers and the import hash, through vantor-json's members:
// both forms of delay-load descriptor, imports by name and by ordinal, empty tables, a truncated
// descriptor, names past the end of the file, old-form addresses below the image base, the limits,
// forwarder references, and import hashes that pefile's get_imphash() gives for the same images.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/delay_import_builder.h"
#include "builder/image_builder.h"
#include "builder/import_builder.h"
#include "pe/bound_imports.h"
#include "pe/delay_imports.h"
#include "pe/pe_file.h"
#include "tests/support/load_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace vantor;
using namespace vantor::builder;
using testing_support::LoadImage;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;
using Kind = ImageBuilder::Kind;

// Every image has a .data section that fills the file's last 0x1000 bytes.
constexpr uint32_t kDataRva = 0x2000;
// An RVA r in .data lies at file offset r - 0x2000 + 0x600, so the directory at 0x2000 is at
// 0x600; the expected members give these as rva 8192 and file_offset 1536.
constexpr uint32_t kDataOffset = 0x600;
// .data holds kFileSize - kDataOffset = 0x1000 raw bytes, so the file ends at 0x1600, and any
// offset from 0x1600 on is past its end.
constexpr uint32_t kFileSize = 0x1600;
constexpr uint32_t kRvaBeyondFile = 0x9000;  // in no section, so read as an offset past the end

// .text's 0x200 raw bytes at 0x400 end exactly where .data's start at 0x600, so the file is the
// headers and the two sections with no gap.
ImageBuilder BaseImage(Kind kind) {
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    image.AddSection(".data", kDataRva, kFileSize - kDataOffset, kDataOffset, kFileSize - kDataOffset, 0xC0000040);
    return image;
}

// The member of vantor-json's object for the image, as compact JSON text.
std::string Member(const std::vector<uint8_t>& image, const char* name) {
    // Each call writes a fresh temporary file and runs the tool on it. ordered_json keeps the
    // members in the order the tool wrote them, so dump() gives the same text the expected strings
    // spell out. A missing member becomes a marker that matches no expected value, so the
    // comparison fails and shows it.
    const std::string path = TemporaryPath();
    EXPECT_TRUE(testing_support::WriteImage(path, image));
    const auto result = RunJsonTool({path});
    const auto object = nlohmann::ordered_json::parse(result.output);
    return object.contains(name) ? object[name].dump() : "(no member " + std::string(name) + ")";
}

// Each DLL has one import by name, with its hint, and one by ordinal, in opposite orders, so each
// kind of thunk appears both first and second in a table.
const std::vector<DllImports> kTwoDlls = {
    {"USER32.dll", {ByName("MessageBoxA", 645), ByOrdinal(7)}},
    {"WS2_32.dll", {ByOrdinal(115), ByName("WSAStartup", 116)}},
};

// The delay_imports member of an image with kTwoDlls at 0x2000, in the layout the builder reports.
std::string TwoDllsMember(const DelayImportLayout& layout, uint32_t attributes) {
    // The RVAs come from the layout the builder reports, so the expected text follows the builder
    // wherever it places the tables. Only the descriptor form is passed in, through attributes.
    std::string dlls;
    const char* functions[] = {R"([{"name":"MessageBoxA","hint":645},{"ordinal":7}])",
                               R"([{"ordinal":115},{"name":"WSAStartup","hint":116}])"};
    const char* names[] = {"USER32.dll", "WS2_32.dll"};
    for (size_t i = 0; i < 2; ++i) {
        const DelayImportLayout::Dll& dll = layout.dlls[i];
        if (i != 0) dlls += ',';
        dlls += R"({"attributes":)" + std::to_string(attributes) + R"(,"time_date_stamp":0,"name":")" + names[i] +
                R"(","name_rva":)" + std::to_string(dll.nameRva) +
                R"(,"module_handle_rva":)" + std::to_string(dll.moduleHandleRva) +
                R"(,"address_table_rva":)" + std::to_string(dll.addressTableRva) +
                R"(,"name_table_rva":)" + std::to_string(dll.nameTableRva) +
                R"(,"bound_table_rva":)" + std::to_string(dll.boundTableRva) +
                R"(,"unload_table_rva":)" + std::to_string(dll.unloadTableRva) + R"(,"functions":)" + functions[i] + "}";
    }
    // A size of 96 is three 32-byte descriptors: the two DLLs and the zero descriptor that ends
    // the list.
    return R"({"size":96,"rva":8192,"file_offset":1536,"dlls":[)" + dlls + "]}";
}

// The reader reports RVAs for both descriptor forms, so one layout gives the same member and only
// attributes differs: 1 for the RVA form, 0 for the form with virtual addresses. The
// virtual-address form is tried only on PE32, since a later case shows that a PE32+ image takes it
// differently.
TEST(DelayImports, BothDescriptorFormsGiveTheSameRvas) {
    struct Case {
        const char* name;
        Kind kind;
        bool rvaBased;
    } cases[] = {
        {"PE32, RVAs", Kind::Pe32, true},
        {"PE32+, RVAs", Kind::Pe32Plus, true},
        {"PE32, virtual addresses", Kind::Pe32, false},
    };
    for (const Case& c : cases) {
        ImageBuilder image = BaseImage(c.kind);
        DelayImportOptions options;
        options.rvaBased = c.rvaBased;
        // The options choose only the form. The layout's fields are RVAs in either form, and the
        // expected member repeats them unchanged.
        const DelayImportLayout layout = PlaceDelayImportDirectory(image, kDataRva, kTwoDlls, options);
        EXPECT_EQ(Member(image.Build(), "delay_imports"), TwoDllsMember(layout, c.rvaBased ? 1 : 0)) << c.name;
    }
}

// The delay_imports member of images that each break one thing; `dlls` is the expected list, or the
// whole member when it starts with '{'.
TEST(DelayImports, CraftedDirectories) {
    // Each case is a built image and the exact text of its delay_imports member.
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string expected;
    };
    std::vector<Case> cases;
    // One descriptor and the zero one make the size 64. Every RVA here follows from where
    // PlaceDelayImportDirectory lays out a single DLL at kDataRva.
    const std::string oneDll =
        R"({"size":64,"rva":8192,"file_offset":1536,"dlls":[{"attributes":1,"time_date_stamp":0,"name":"a.dll",)"
        R"("name_rva":8260,"module_handle_rva":8266,"address_table_rva":8278,"name_table_rva":8270,)"
        R"("bound_table_rva":8286,"unload_table_rva":8294,"functions":[{"name":"F","hint":3}]}]})";
    const std::vector<DllImports> aDll = {{"a.dll", {ByName("F", 3)}}};
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        PlaceDelayImportDirectory(image, kDataRva, aDll);
        cases.push_back({"one DLL", image.Build(), oneDll});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        // A DLL whose name table holds only its terminator is listed with an empty functions
        // array, not with an error.
        PlaceDelayImportDirectory(image, kDataRva, {{"empty.dll", {}}});
        cases.push_back({"a DLL with an empty name table", image.Build(),
                         R"({"size":64,"rva":8192,"file_offset":1536,"dlls":[{"attributes":1,"time_date_stamp":0,)"
                         R"("name":"empty.dll","name_rva":8256,"module_handle_rva":8266,"address_table_rva":8274,)"
                         R"("name_table_rva":8270,"bound_table_rva":8278,"unload_table_rva":8282,"functions":[]}]})"});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        // The 32 bytes at 0x2000 are zero, so the first descriptor is already the one that ends
        // the list: the result is an empty list, not an error.
        image.SetDataDirectory(kDelayImportDirectoryEntry, kDataRva, 32);  // all zero there
        cases.push_back({"no descriptor before the zero one", image.Build(),
                         R"({"size":32,"rva":8192,"file_offset":1536,"dlls":[]})"});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        cases.push_back({"no directory", image.Build(), R"({"error":"File has no delay-load import table","code":"absent"})"});
        // The delay-load directory is entry 13, so a count of 13 leaves it out. The image is built
        // again after this edit; the case before it was built with the default count.
        image.EditOptionalHeader([](auto& header) { header.NumberOfRvaAndSizes = 13; });
        cases.push_back({"13 data directories", image.Build(),
                         R"({"error":"NumberOfRvaAndSizes is less than 14. There is no delay-load import table","code":"absent"})"});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        // 0x1001 bytes from offset 0x600 reach 0x1601, one byte past the end at 0x1600, so the
        // whole directory is refused rather than read in part.
        image.SetDataDirectory(kDelayImportDirectoryEntry, kDataRva, kFileSize - kDataOffset + 1);
        cases.push_back({"a directory past the end of the file", image.Build(),
                         R"({"error":"Delay-load import directory passes end of file","code":"outside_file"})"});
    }
    {
        // The first descriptor again in the file's last 48 bytes, with 16 bytes of a second one.
        ImageBuilder image = BaseImage(Kind::Pe32);
        PlaceDelayImportDirectory(image, kDataRva, aDll);
        // The copy is made in the built bytes: the descriptor's 32 bytes go to 0x1600 - 48 =
        // 0x15D0, and the 16 bytes after them are filled with 0x11 as the start of a second
        // descriptor.
        std::vector<uint8_t> built = image.Build();
        const uint32_t copyOffset = kFileSize - 48;
        std::copy(built.begin() + kDataOffset, built.begin() + kDataOffset + 32, built.begin() + copyOffset);
        std::fill(built.begin() + copyOffset + 32, built.end(), 0x11);
        // 0x2000 + (0x15D0 - 0x600) = 0x2FD0, or 12240.
        const uint32_t copyRva = kDataRva + (copyOffset - kDataOffset);
        ImageBuilder moved = BaseImage(Kind::Pe32);
        // The edited .data bytes go into a fresh builder at the same offset, so the name and
        // tables that the copied descriptor points to stay at their RVAs.
        moved.Place(0x600, std::vector<uint8_t>(built.begin() + kDataOffset, built.end()));
        moved.SetDataDirectory(kDelayImportDirectoryEntry, copyRva, 48);
        std::string expected = oneDll;
        // 39 is the length of the replaced text. The expected member is oneDll with only size, rva
        // and file_offset changed: the 16-byte fragment adds neither a DLL nor an error.
        expected.replace(expected.find(R"("size":64,"rva":8192,"file_offset":1536)"), 39,
                         R"("size":48,"rva":)" + std::to_string(copyRva) + R"(,"file_offset":)" + std::to_string(copyOffset));
        cases.push_back({"a descriptor cut short by the end of the file", moved.Build(), expected});
    }
    // A per-DLL error keeps the descriptor's attributes and time stamp and takes the place of the
    // fields that would follow them.
    const auto withDll = [&](const std::string& dll) {
        return R"({"size":64,"rva":8192,"file_offset":1536,"dlls":[)" + dll + "]}";
    };
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        const DelayImportLayout layout = PlaceDelayImportDirectory(image, kDataRva, aDll);
        // As the descriptor fields in ImageWithSharedTable show, +4 holds the name, +16 the name
        // table and +20 the bound table. 0x9000 lies in no section, so it is taken as an offset,
        // and that offset is past the file's end.
        image.PlaceU32(image.FileOffsetOf(layout.dlls[0].descriptorRva + 4), kRvaBeyondFile);
        cases.push_back({"a DLL name past the end of the file", image.Build(),
                         withDll(R"({"attributes":1,"time_date_stamp":0,"error":"DLL name offset is greater than file size","code":"outside_file"})")});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        const DelayImportLayout layout = PlaceDelayImportDirectory(image, kDataRva, aDll);
        // This overwrites the name table's first thunk, so the hint/name entry it points to lies
        // past the file's end, while the table itself is still read.
        image.PlaceU32(image.FileOffsetOf(layout.dlls[0].nameTableRva), kRvaBeyondFile);
        cases.push_back({"a function name past the end of the file", image.Build(),
                         withDll(R"({"attributes":1,"time_date_stamp":0,"error":"A hint/name entry offset is greater than file size","code":"outside_file"})")});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        const DelayImportLayout layout = PlaceDelayImportDirectory(image, kDataRva, aDll);
        image.PlaceU32(image.FileOffsetOf(layout.dlls[0].descriptorRva + 16), kRvaBeyondFile);
        cases.push_back({"a name table past the end of the file", image.Build(),
                         withDll(R"({"attributes":1,"time_date_stamp":0,"error":"Import name table offset is greater than file size","code":"outside_file"})")});
        // Same builder: zeroing the name-table field undoes the edit before it and turns the error
        // from outside_file into malformed.
        image.PlaceU32(image.FileOffsetOf(layout.dlls[0].descriptorRva + 16), 0);
        cases.push_back({"no name table", image.Build(),
                         withDll(R"({"attributes":1,"time_date_stamp":0,"error":"The descriptor has no import name table","code":"malformed"})")});
    }
    {
        // Old linkers wrote the old form with RVAs in place of virtual addresses; the images run.
        const std::string oldForm = std::string(oneDll).replace(oneDll.find(R"("attributes":1)"), 14, R"("attributes":0)");
        ImageBuilder rvas = BaseImage(Kind::Pe32);
        const DelayImportLayout rvaLayout = PlaceDelayImportDirectory(rvas, kDataRva, aDll);
        // Zeroing attributes marks an RVA-based descriptor as the old form. Every field then holds
        // a value below the image base, and each is read as an RVA.
        rvas.PlaceU32(rvas.FileOffsetOf(rvaLayout.dlls[0].descriptorRva), 0);
        cases.push_back({"the old form holding RVAs, its hint/name entry's too", rvas.Build(), oldForm});
        DelayImportOptions virtualAddresses;
        virtualAddresses.rvaBased = false;
        ImageBuilder mixed = BaseImage(Kind::Pe32);
        const DelayImportLayout layout = PlaceDelayImportDirectory(mixed, kDataRva, aDll, virtualAddresses);
        // The bound-table field gets its RVA in place of its virtual address. The member is the
        // same as above, so each field is read on its own.
        mixed.PlaceU32(mixed.FileOffsetOf(layout.dlls[0].descriptorRva + 20), layout.dlls[0].boundTableRva);
        cases.push_back({"the old form with one RVA among virtual addresses", mixed.Build(), oldForm});
    }
    {
        // Old-form descriptors hold 32-bit virtual addresses: a PE32+ image base lies above them
        // all, so they are taken as RVAs, and these lie beyond the file.
        DelayImportOptions virtualAddresses;
        virtualAddresses.rvaBased = false;
        // The PE32+ image base lies above every 32-bit virtual address, so the name's address is
        // taken as an RVA. That lies beyond the file, and the error comes at the first field read,
        // the name.
        ImageBuilder image = BaseImage(Kind::Pe32Plus);
        PlaceDelayImportDirectory(image, kDataRva, aDll, virtualAddresses);
        cases.push_back({"the old form in a PE32+ image", image.Build(),
                         withDll(R"({"attributes":0,"time_date_stamp":0,"error":"DLL name offset is greater than file size","code":"outside_file"})")});
    }
    // Every case goes through the tool's JSON output, not through LoadDelayImports directly.
    for (const Case& c : cases) EXPECT_EQ(Member(c.image, "delay_imports"), c.expected) << c.name;
}

// Descriptors that share one name table of many thunks, each naming the same hint/name entry,
// in a section large enough for them, after the table.
ImageBuilder ImageWithSharedTable(uint32_t thunks, uint32_t descriptors) {
    // The section runs from 0x1000 past the table at 0x10000. With thunks = 1 and descriptors = 1
    // its size is 0xF000 + 8 + 64; the extra thunk and descriptor leave room for the zero entry
    // after the table and after the descriptors.
    ImageBuilder image(Kind::Pe32);
    const uint32_t tableRva = 0x10000;
    const uint32_t size = tableRva - 0x1000 + (thunks + 1) * 4 + (descriptors + 1) * 32;
    image.AddSection(".data", 0x1000, size, 0x400, size);
    // The DLL name is at 0x1800, and the hint/name entry, hint 1 and name "F", is at 0x1810.
    image.PlaceString(image.FileOffsetOf(0x1800), "many.dll");
    image.PlaceU16(image.FileOffsetOf(0x1810), 1);
    image.PlaceString(image.FileOffsetOf(0x1812), "F");
    std::vector<uint8_t> table(thunks * 4);
    // Each thunk holds 0x10, 0x18, 0, 0, which is 0x1810 read little-endian. Every thunk names the
    // same hint/name entry.
    for (uint32_t i = 0; i < thunks; ++i) {
        table[i * 4] = 0x10;
        table[i * 4 + 1] = 0x18;
    }
    // With no thunks nothing is placed, and the name table starts at the zero entry, so each DLL
    // lists no function.
    if (!table.empty()) image.Place(image.FileOffsetOf(tableRva), table);
    std::vector<uint8_t> descriptor(32, 0);
    // In order: attributes 1 (the RVA form), name 0x1800, module handle 0x1900, address table
    // 0x1900, name table tableRva, and zero for the other three. Each is written little-endian.
    const uint32_t fields[] = {1, 0x1800, 0x1900, 0x1900, tableRva, 0, 0, 0};
    for (uint32_t i = 0; i < 8; ++i) {
        for (uint32_t b = 0; b < 4; ++b) descriptor[i * 4 + b] = static_cast<uint8_t>(fields[i] >> (8 * b));
    }
    std::vector<uint8_t> descriptorsBytes;
    for (uint32_t i = 0; i < descriptors; ++i) descriptorsBytes.insert(descriptorsBytes.end(), descriptor.begin(), descriptor.end());
    // The descriptors start right after the table's zero entry, so the directory's size counts
    // only the descriptors.
    const uint32_t descriptorsRva = tableRva + (thunks + 1) * 4;
    image.Place(image.FileOffsetOf(descriptorsRva), descriptorsBytes);
    image.SetDataDirectory(kDelayImportDirectoryEntry, descriptorsRva, descriptors * 32);
    return image;
}

// The limits of the import directory, each saying that it cut.
TEST(DelayImports, LimitsSayThatTheyCut) {
    // Each case gives the thunks in the shared table, the number of descriptors, the function
    // count expected for each DLL, and the cut messages expected on the last DLL and on the
    // directory, or null for no cut.
    struct Case {
        const char* name;
        uint32_t thunks;
        uint32_t descriptors;
        std::vector<size_t> functionCounts;
        const char* lastDllCut;
        const char* directoryCut;
    } cases[] = {
        {"a table at the limit", 65536, 1, {65536}, nullptr, nullptr},
        {"a table past the limit", 65537, 1, {65536}, "The import name table lists more than 65536 functions", nullptr},
        {"five tables at the limit", 65536, 5, {65536, 65536, 65536, 65536, 0},
         "The descriptors list more than 262144 functions in all", "The descriptors list more than 262144 functions in all"},
    };
    // 262144 is 4 × 65536. With five descriptors the first four fill that total and the fifth gets
    // no function, and the same message appears on that DLL and on the directory. A single table
    // of 65537 thunks loses one, and only the DLL says so.
    for (const Case& c : cases) {
        PeFile pe;
        ASSERT_TRUE(LoadImage(pe, ImageWithSharedTable(c.thunks, c.descriptors).Build())) << c.name;
        DelayImportDirectory directory;
        ASSERT_TRUE(LoadDelayImports(pe, directory)) << c.name;
        std::vector<size_t> counts;
        for (const DelayImportedDll& dll : directory.dlls) counts.push_back(dll.functions.size());
        EXPECT_EQ(counts, c.functionCounts) << c.name;
        // back() needs at least one DLL, and each case has one or more.
        EXPECT_STREQ(directory.dlls.back().cut, c.lastDllCut) << c.name;
        EXPECT_STREQ(directory.cut, c.directoryCut) << c.name;
    }
}

// 65537 descriptors that each have an empty name table: the list stops at 65536 DLLs and the
// directory says that it cut.
TEST(DelayImports, TheListOfDllsIsLimited) {
    PeFile pe;
    ASSERT_TRUE(LoadImage(pe, ImageWithSharedTable(0, 65537).Build()));
    DelayImportDirectory directory;
    ASSERT_TRUE(LoadDelayImports(pe, directory));
    EXPECT_EQ(directory.dlls.size(), 65536u);
    EXPECT_STREQ(directory.cut, "The directory lists more than 65536 DLLs");
}

// KERNEL32.dll has two forwarder references and USER32.dll has none; the time stamps start at
// 0x5F000001, which is 1593835521.
const std::vector<BoundImportEntry> kBoundEntries = {
    {{"KERNEL32.dll", 0x5F000001}, {{"NTDLL.DLL", 0x5F000002}, {"KERNELBASE.dll", 0x5F000003}}},
    {{"USER32.dll", 0x5F000004}, {}},
};
// Among the headers, after the section table.
constexpr uint32_t kBoundOffset = 0x300;

// Apart from the broken directories below: the real-world stage compares this image with pefile.
TEST(BoundImports, DllsWithForwarderReferences) {
    // Size 89 is four 8-byte descriptors for the two DLLs and two references, plus the zero one
    // (40 bytes), plus the names with their zero bytes: 13 + 10 + 15 + 11 = 49. Offset 0x300 lies
    // among the headers, where the RVA equals the offset, so both are 768.
    for (const auto kind : {Kind::Pe32, Kind::Pe32Plus}) {
        ImageBuilder image = BaseImage(kind);
        PlaceBoundImportDirectory(image, kBoundOffset, kBoundEntries);
        EXPECT_EQ(Member(image.Build(), "bound_imports"),
                  R"({"size":89,"rva":768,"file_offset":768,"dlls":[)"
                  R"({"time_date_stamp":1593835521,"name":"KERNEL32.dll","forwarders":[)"
                  R"({"time_date_stamp":1593835522,"name":"NTDLL.DLL"},{"time_date_stamp":1593835523,"name":"KERNELBASE.dll"}]},)"
                  R"({"time_date_stamp":1593835524,"name":"USER32.dll","forwarders":[]}]})");
    }
}

TEST(BoundImports, CraftedDirectories) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string expected;
    };
    std::vector<Case> cases;
    constexpr uint32_t kOffset = kBoundOffset;
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        PlaceBoundImportDirectory(image, kOffset, kBoundEntries);
        // The first descriptor's 16-bit name offset counts from the directory's start, and 0x300 +
        // 0xFFFF passes 0x1600. Only that DLL gets an error; its references and the second DLL are
        // still read.
        image.PlaceU16(kOffset + 4, 0xFFFF);
        cases.push_back({"a name past the end of the file", image.Build(),
                         R"({"size":89,"rva":768,"file_offset":768,"dlls":[)"
                         R"({"time_date_stamp":1593835521,"error":"Module name offset is greater than file size","code":"outside_file","forwarders":[)"
                         R"({"time_date_stamp":1593835522,"name":"NTDLL.DLL"},{"time_date_stamp":1593835523,"name":"KERNELBASE.dll"}]},)"
                         R"({"time_date_stamp":1593835524,"name":"USER32.dll","forwarders":[]}]})"});
    }
    {
        // The directory's only descriptor, in the file's last 16 bytes, claims three references.
        ImageBuilder image = BaseImage(Kind::Pe32);
        const uint32_t offset = kFileSize - 16;
        image.PlaceU32(offset, 7);
        image.PlaceU16(offset + 4, 12);
        image.PlaceU16(offset + 6, 3);
        image.PlaceU32(offset + 8, 8);
        image.PlaceU16(offset + 12, 0);
        image.SetDataDirectory(kBoundImportDirectoryEntry, kDataRva + (offset - kDataOffset), 16);
        cases.push_back({"forwarder references past the end of the file", image.Build(),
                         R"({"size":16,"rva":12272,"file_offset":5616,"dlls":[{"time_date_stamp":7,"name":"",)"
                         R"("forwarders":[{"time_date_stamp":8,"name":"\u0007"}],"cut":"The forwarder references pass end of file"}]})"});
    }
    {
        ImageBuilder image = BaseImage(Kind::Pe32);
        // 8 bytes are just the zero descriptor at 0x300, so the list is empty without an error.
        image.SetDataDirectory(kBoundImportDirectoryEntry, kOffset, 8);
        cases.push_back({"an empty directory", image.Build(), R"({"size":8,"rva":768,"file_offset":768,"dlls":[]})"});
        // 0x300 + 0x1600 passes the end of the file, so the whole directory is refused.
        image.SetDataDirectory(kBoundImportDirectoryEntry, kOffset, kFileSize);
        cases.push_back({"a directory past the end of the file", image.Build(),
                         R"({"error":"Bound import directory passes end of file","code":"outside_file"})"});
        // An entry of zero address and zero size counts as absent.
        image.SetDataDirectory(kBoundImportDirectoryEntry, 0, 0);
        cases.push_back({"no directory", image.Build(), R"({"error":"File has no bound import table","code":"absent"})"});
        // The bound import directory is entry 11, so a count of 11 leaves it out.
        image.EditOptionalHeader([](auto& header) { header.NumberOfRvaAndSizes = 11; });
        cases.push_back({"11 data directories", image.Build(),
                         R"({"error":"NumberOfRvaAndSizes is less than 12. There is no bound import table","code":"absent"})"});
    }
    for (const Case& c : cases) EXPECT_EQ(Member(c.image, "bound_imports"), c.expected) << c.name;
}

}  // namespace

namespace {

// The import hash of crafted import directories. The values are python3-pefile's get_imphash() of
// the same images; tests/realworld/import_tables.py checks them against pefile again on every run.
TEST(ImportHash, AgreesWithPefile) {
    // Each case gives the DLLs placed in the import directory and the exact text of the imphash
    // member, a hash or an error.
    struct Case {
        const char* name;
        std::vector<DllImports> dlls;
        std::string expected;
    };
    const std::string longName(143, 'n');
    // repeated and followedBy build the long tables for the thousand-name cases.
    const auto repeated = [](size_t count, const Import& import) { return std::vector<Import>(count, import); };
    const auto followedBy = [](std::vector<Import> imports, const Import& last) {
        imports.push_back(last);
        return imports;
    };
    // In the sixth-from-last case the first 1002 names of bad.dll are refused, so the table takes
    // no part, while ok.dll's 1001 refused names still let "Good" count. In the last two cases b
    // to g give nothing to hash: an ordinal 0, refused names or no function. Six of them in a row
    // drop h, and five do not.
    const Case cases[] = {
        {"extensions .dll, .sys and .ocx go, in any case; others stay",
         {{"KERNEL32.DLL", {ByName("ExitProcess", 1)}},
          {"drv.SYS", {ByName("G", 2)}},
          {"ctl.Ocx", {ByName("H", 3)}},
          {"prog.exe", {ByName("I", 4)}},
          {"noext", {ByName("J", 5)}},
          {"two.dll.dll", {ByName("K", 6)}},
          {"dot.", {ByName("L", 7)}}},
         R"({"md5":"ce87a86343055fad104f7e2135f68484"})"},
        {"ordinals named from pefile's tables, or ordN",
         {{"WS2_32.dll", {ByOrdinal(3), ByOrdinal(999), ByName("WSAStartup", 116)}},
          {"wsock32.DLL", {ByOrdinal(1)}},
          {"OleAut32.dll", {ByOrdinal(2), ByOrdinal(9999)}},
          {"other.dll", {ByOrdinal(5)}},
          {"ws2_32", {ByOrdinal(3)}}},
         R"({"md5":"527dca15b1ac65cac2a2d37903bfcc8d"})"},
        {"an import by ordinal 0 takes no part",
         {{"zero.dll", {ByOrdinal(0), ByName("MixedCase", 1)}}, {"only.dll", {ByOrdinal(0)}}},
         R"({"md5":"7a6e27b010fb50621243613e88198263"})"},
        {"no function to hash", {{"none.dll", {}}}, R"({"error":"No imported function to hash","code":"absent"})"},
        {"a name that may be cut", {{"a.dll", {ByName(longName, 1)}}},
         R"({"error":"An imported name fills its record and may be cut","code":"limit"})"},
        {"a cut name whose first characters pefile refuses already takes no part",
         {{"a.dll", {ByName("-" + longName.substr(1), 1), ByName("F", 2)}}, {"b " + longName.substr(0, 125), {ByName("G", 3)}}},
         R"({"md5":"21ba80ab6b213524af3eb0759f08c940"})"},
        {"a DLL name with a character outside pefile's file-name set is *invalid*, and finds no ordinal table",
         {{"K RNEL32.dll", {ByName("GetModuleHandleA", 1)}}, {"ws2_32.dll\x01", {ByOrdinal(3)}},
          {"ok!#$%&'()-@^_`{}~+,;=[]\\/.dll", {ByName("F", 2)}}},
         R"({"md5":"11c8fefc89de95756885c74ca2f1d701"})"},
        {"a function name with a character outside pefile's set takes no part",
         {{"KERNEL32.dll", {ByName("G-tModuleHandleA", 1), ByName("ExitProcess", 2), ByName("a b", 3),
                            ByName("?fn@@YAXXZ", 4), ByName("x.y_z$(1)<2>", 5), ByName("caf\xc3\xa9", 6)}}},
         R"({"md5":"633320118d78b073e6a8247127a285ea"})"},
        {"a table that starts with 1,002 refused names takes no part",
         {{"bad.dll", followedBy(repeated(1002, ByName("a-b", 1)), ByName("Good", 2))},
          {"ok.dll", followedBy(repeated(1001, ByName("a-b", 1)), ByName("Good", 2))}},
         R"({"md5":"d2225ad142b14f256b42a47545a87e48"})"},
        {"after six DLLs without a function, the rest takes no part",
         {{"a.dll", {ByName("F", 1)}}, {"b.dll", {ByOrdinal(0)}}, {"c.dll", {ByName("x y", 1)}}, {"d.dll", {}},
          {"e.dll", {ByName("x y", 1)}}, {"f.dll", {ByName("x y", 1)}}, {"g.dll", {ByName("x y", 1)}},
          {"h.dll", {ByName("G", 1)}}},
         R"({"md5":"f0ae30626674b4e48c105b7ebf69bd29"})"},
        {"after five, the next still does",
         {{"a.dll", {ByName("F", 1)}}, {"b.dll", {ByOrdinal(0)}}, {"c.dll", {ByName("x y", 1)}}, {"d.dll", {}},
          {"e.dll", {ByName("x y", 1)}}, {"f.dll", {ByName("x y", 1)}}, {"h.dll", {ByName("G", 1)}}},
         R"({"md5":"e54d6dea0c67e668ed11d3827578000e"})"},
    };
    for (const Case& c : cases) {
        for (const auto kind : {Kind::Pe32, Kind::Pe32Plus}) {
            // A .data section large enough for the tables of a thousand names.
            ImageBuilder image(kind);
            image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
            image.AddSection(".data", kDataRva, 0x10000, kDataOffset, 0x10000, 0xC0000040);
            // Each case runs on both forms, whose thunks differ in width, and the same expected
            // text holds for both, so the hash depends only on the DLL and function names and the
            // ordinals.
            PlaceImportDirectory(image, kDataRva, c.dlls);
            EXPECT_EQ(Member(image.Build(), "imphash"), c.expected) << c.name;
        }
    }
}

}  // namespace
