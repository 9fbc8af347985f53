// SPDX-License-Identifier: Apache-2.0
#include "builder/samples.h"

#include "builder/export_builder.h"
#include "builder/image_builder.h"
#include "builder/import_builder.h"
#include "builder/resource_builder.h"
#include "builder/zip_builder.h"

namespace vantor::builder {

namespace {

constexpr uint16_t kDllCharacteristic = 0x2000;  // IMAGE_FILE_DLL
constexpr uint32_t kSampleExportsRva = 0x2000;  // .rdata, up to 0x23FF

// The DLL's exports: named functions, an unused ordinal, a function exported by ordinal only, a
// named forwarder and a named variable.
void PlaceSampleExports(ImageBuilder& image) {
    ExportBuilder exports(kSampleExportsRva);
    exports.dllName = "sample32.dll";
    const uint32_t addNumbers = exports.AddFunction(0x1000);
    const uint32_t multiplyNumbers = exports.AddFunction(0x1010);
    exports.AddFunction(0);       // ordinal 3 is unused
    exports.AddFunction(0x1020);  // ordinal 4 has no name
    const uint32_t sampleAlloc = exports.AddForwarder("NTDLL.RtlAllocateHeap");
    const uint32_t sampleCounter = exports.AddFunction(0x3000);
    // Names in the lexical order the loader's binary search expects.
    exports.AddName("AddNumbers", addNumbers);
    exports.AddName("MultiplyNumbers", multiplyNumbers);
    exports.AddName("SampleAlloc", sampleAlloc);
    exports.AddName("SampleCounter", sampleCounter);
    PlaceExportDirectory(image, kSampleExportsRva, exports.Build());
}

// Imports from several DLLs, by name and by ordinal, one DLL of them without a lookup table.
void PlaceSampleImports(ImageBuilder& image, uint32_t rva) {
    PlaceImportDirectory(image, rva,
                         {{"KERNEL32.dll",
                           {ByName("GetModuleHandleA", 0x1F5), ByName("GetProcAddress", 0x245),
                            ByName("LoadLibraryA", 0x3C1), ByName("ExitProcess", 0x15E)}},
                          {"USER32.dll", {ByName("MessageBoxA", 0x285)}},
                          {"WS2_32.dll", {ByOrdinal(115), ByOrdinal(116), ByOrdinal(23), ByOrdinal(3)}},
                          {"OLEAUT32.dll", {ByOrdinal(2), ByName("VariantInit", 0xAF), ByOrdinal(6)}, false},
                          {"msvcrt.dll", {ByName("malloc", 0x4A7), ByName("free", 0x3C2)}}});
}

// A PE32 DLL: code, read-only data (where its directories live) and writable data.
std::vector<uint8_t> BuildSampleDll() {
    ImageBuilder image(ImageBuilder::Kind::Pe32);
    image.fileHeader.Characteristics |= kDllCharacteristic;
    image.optionalHeader32.ImageBase = 0x10000000;
    image.optionalHeader32.AddressOfEntryPoint = 0x1000;
    image.AddSection(".text", 0x1000, 0x200, 0x400, 0x200);
    image.AddSection(".rdata", 0x2000, 0x800, 0x600, 0x800, 0x40000040);
    image.AddSection(".data", 0x3000, 0x100, 0xE00, 0x200, 0xC0000040);
    image.Place(0x400, {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC2, 0x0C, 0x00});  // mov eax, 1; ret 12
    PlaceSampleImports(image, 0x2400);  // .rdata 0x2400..0x27FF; its first 0x400 bytes hold other directories
    PlaceSampleExports(image);
    return image.Build();
}

// A PE32+ console executable.
std::vector<uint8_t> BuildSampleExe() {
    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    image.optionalHeader64.AddressOfEntryPoint = 0x1010;
    image.AddSection(".text", 0x1000, 0x100, 0x400, 0x200);
    image.AddSection(".rdata", 0x2000, 0x800, 0x600, 0x800, 0x40000040);
    image.Place(0x410, {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
    PlaceSampleImports(image, 0x2000);
    return image.Build();
}

// A PE32+ executable that the loader refuses: a page is missing between its two sections, where
// the second should follow the first directly.
std::vector<uint8_t> BuildGappedExe() {
    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    image.optionalHeader64.AddressOfEntryPoint = 0x1000;
    image.AddSection(".text", 0x1000, 0x100, 0x400, 0x200);
    image.AddSection(".data", 0x3000, 0x100, 0x600, 0x200, 0xC0000040);
    image.Place(0x400, {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
    return image.Build();
}

// A PE32+ executable with what a Microsoft toolchain leaves in an image: a Rich header, a
// CodeView record that names the PDB, and a certificate table after the sections (its one entry
// is a placeholder, not a signature).
std::vector<uint8_t> BuildToolchainExe() {
    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    image.dosHeader.e_lfanew = 0xC0;  // the Rich header lies between the DOS stub and here
    image.optionalHeader64.AddressOfEntryPoint = 0x1000;
    image.AddSection(".text", 0x1000, 0x100, 0x400, 0x200);
    image.AddSection(".rdata", 0x2000, 0x100, 0x600, 0x200, 0x40000040);
    image.Place(0x400, {0x31, 0xC0, 0xC3});  // xor eax, eax; ret

    // The Rich header: "DanS", three zeros and two tools, then "Rich" and the key, which is the
    // checksum of the DOS header and the entries.
    constexpr uint32_t kRichKey = 0x8A737897;
    const uint32_t rich[] = {0x536E6144, 0, 0, 0, 0x0104784B, 12, 0x0103784B, 1};
    for (uint32_t i = 0; i < 8; ++i) image.PlaceU32(0x80 + 4 * i, rich[i] ^ kRichKey);
    image.Place(0xA0, {'R', 'i', 'c', 'h'});
    image.PlaceU32(0xA4, kRichKey);

    // One debug directory entry of type CodeView (2) at 0x2000, its RSDS record at 0x2020.
    const std::string pdbPath = "D:\\build\\toolchain64.pdb";
    const uint32_t recordSize = 24 + static_cast<uint32_t>(pdbPath.size()) + 1;
    const uint32_t entry[] = {0, 0x5F000000, 0, 2, recordSize, 0x2020, 0x620};
    for (uint32_t i = 0; i < 7; ++i) image.PlaceU32(0x600 + 4 * i, entry[i]);
    image.Place(0x620, {'R', 'S', 'D', 'S', 0xE0, 0x04, 0x25, 0x3F, 0x89, 0x4F, 0xD3, 0x11,
                        0x9A, 0x0C, 0x03, 0x05, 0xE8, 0x2C, 0x33, 0x01, 0x02, 0x00, 0x00, 0x00});
    image.PlaceString(0x638, pdbPath);
    image.SetDataDirectory(6, 0x2000, 28);

    // The certificate table at file offset 0x800: one WIN_CERTIFICATE of revision 2.0 and type
    // PKCS#7 signed data, whose 8 bytes of content are zeros.
    image.Place(0x800, {16, 0, 0, 0, 0x00, 0x02, 0x02, 0x00});
    image.fileSize = 0x810;
    image.SetDataDirectory(4, 0x800, 16);
    return image.Build();
}

// A version record in one language: its string table's key, and the description in that language.
std::vector<uint8_t> StartupVersionRecord(const std::u16string& tableKey, const std::u16string& description) {
    const auto text = [](const std::u16string& key, const std::u16string& value) {
        return MakeVersionBlock(key, Utf16Text(value), 1);
    };
    const VersionBlock table = MakeVersionBlock(
        tableKey, {}, 1,
        {text(u"CompanyName", u"Vantor"), text(u"FileDescription", description), text(u"FileVersion", u"1.0.0.0")});
    const uint8_t language = tableKey == u"040704B0" ? 0x07 : 0x09;
    const VersionBlock translation = MakeVersionBlock(u"Translation", {language, 0x04, 0xB0, 0x04}, 0);
    const uint16_t version[4] = {1, 0, 0, 0};
    return EncodeVersionBlock(MakeVersionBlock(u"VS_VERSION_INFO",
                                               FixedFileInfo(version, version, 0, 0x40004, 1, 0),  // VOS_NT_WINDOWS32, VFT_APP
                                               0,
                                               {MakeVersionBlock(u"StringFileInfo", {}, 1, {table}),
                                                MakeVersionBlock(u"VarFileInfo", {}, 1, {translation})}));
}

// A PE32+ executable with the directories that the loader reads before its entry point runs:
// two TLS callbacks, a load configuration with a security cookie and a Control Flow Guard
// function table, base relocations for every address the image holds, an exception table of
// three functions, and version records in German and English.
std::vector<uint8_t> BuildStartupExe() {
    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    constexpr uint64_t kBase = 0x140000000ull;
    image.optionalHeader64.AddressOfEntryPoint = 0x1000;
    image.optionalHeader64.DllCharacteristics = 0x4160;  // high entropy VA, dynamic base, NX, guard CF
    image.AddSection(".text", 0x1000, 0x100, 0x400, 0x200);
    image.AddSection(".rdata", 0x2000, 0x200, 0x600, 0x200, 0x40000040);
    image.AddSection(".data", 0x3000, 0x100, 0x800, 0x200, 0xC0000040);
    image.AddSection(".reloc", 0x4000, 0x100, 0xA00, 0x200, 0x42000040);
    image.Place(0x400, {0x31, 0xC0, 0xC3});  // the entry point: xor eax, eax; ret
    image.Place(0x410, {0xC3});              // the two callbacks: ret
    image.Place(0x420, {0xC3});

    // .rdata: the TLS directory at 0x2000, whose data template and index lie in .data, and its
    // callback list at 0x2040.
    const uint64_t tls[] = {kBase + 0x3000, kBase + 0x3008, kBase + 0x3010, kBase + 0x2040};
    for (uint32_t i = 0; i < 4; ++i) image.PlaceU64(0x600 + 8 * i, tls[i]);
    image.PlaceU64(0x640, kBase + 0x1010);
    image.PlaceU64(0x648, kBase + 0x1020);
    image.SetDataDirectory(9, 0x2000, 40);
    // The load configuration at 0x2060, up to GuardFlags (Size 0x94): the cookie in .data, and a
    // guard function table of the three functions at 0x2100.
    image.PlaceU32(0x660, 0x94);
    image.PlaceU64(0x660 + 88, kBase + 0x3018);   // SecurityCookie
    image.PlaceU64(0x660 + 128, kBase + 0x2100);  // GuardCFFunctionTable
    image.PlaceU64(0x660 + 136, 3);               // GuardCFFunctionCount
    image.PlaceU32(0x660 + 144, 0x500);           // CF instrumented, function table present
    image.SetDataDirectory(10, 0x2060, 0x94);
    for (uint32_t i = 0; i < 3; ++i) image.PlaceU32(0x700 + 4 * i, 0x1000 + 0x10 * i);
    // The exception table at 0x2120: one record per function, all sharing the unwind information
    // at 0x2110 (version 1, no prologue).
    image.Place(0x710, {0x01, 0x00, 0x00, 0x00});
    const uint32_t functions[][3] = {{0x1000, 0x1003, 0x2110}, {0x1010, 0x1011, 0x2110}, {0x1020, 0x1021, 0x2110}};
    for (uint32_t i = 0; i < 3; ++i) {
        for (uint32_t field = 0; field < 3; ++field) image.PlaceU32(0x720 + 12 * i + 4 * field, functions[i][field]);
    }
    image.SetDataDirectory(3, 0x2120, 36);
    // .data: the TLS template and index, and the cookie's initial value.
    image.PlaceU64(0x818, 0x2B992DDFA232ull);
    // .reloc: one block for the page at 0x2000, a 64-bit relocation for each of its addresses:
    // the TLS directory's four, the two callbacks, the cookie's and the guard table's.
    const uint16_t offsets[] = {0x000, 0x008, 0x010, 0x018, 0x040, 0x048, 0x060 + 88, 0x060 + 128};
    image.PlaceU32(0xA00, 0x2000);
    image.PlaceU32(0xA04, 8 + 2 * 8);
    for (uint32_t i = 0; i < 8; ++i) image.PlaceU16(0xA08 + 2 * i, static_cast<uint16_t>(0xA000 | offsets[i]));
    image.SetDataDirectory(5, 0x4000, 8 + 2 * 8);

    // Version records in German and English: Windows shows the English one.
    PlaceResourceSection(image, 0x5000,
                         {{{16, {}},
                           {{{1, {}},
                             {{1031, StartupVersionRecord(u"040704B0", u"Startbeispiel"), 0},
                              {1033, StartupVersionRecord(u"040904B0", u"Start-up sample"), 0}}}}}});
    return image.Build();
}

// A file that is not a PE image at all.
std::vector<uint8_t> BuildNotPe() {
    const std::string text = "This is a text file, not a Windows executable: it does not begin with MZ.\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

// A zip of a DLL, the text file and a zip that holds an executable: what an exchange of samples
// looks like, for vantor-json --archives.
std::vector<uint8_t> BuildSampleArchive() {
    const std::vector<uint8_t> inner = BuildStoredZip({{"sample64.exe", BuildSampleExe()}});
    return BuildStoredZip({{"sample32.dll", BuildSampleDll()}, {"not-pe.txt", BuildNotPe()}, {"inner.zip", inner}});
}

}  // namespace

std::vector<Sample> BuildSamples() {
    return {{"sample32.dll", BuildSampleDll()},
            {"sample64.exe", BuildSampleExe()},
            {"gapped.exe", BuildGappedExe()},
            {"toolchain64.exe", BuildToolchainExe()},
            {"startup64.exe", BuildStartupExe()},
            {"not-pe.txt", BuildNotPe()},
            {"samples.zip", BuildSampleArchive()}};
}

}  // namespace vantor::builder
