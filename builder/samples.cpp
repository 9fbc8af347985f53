// SPDX-License-Identifier: Apache-2.0
#include "builder/samples.h"

#include "builder/export_builder.h"
#include "builder/image_builder.h"
#include "builder/import_builder.h"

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

// A file that is not a PE image at all.
std::vector<uint8_t> BuildNotPe() {
    const std::string text = "This is a text file, not a Windows executable: it does not begin with MZ.\n";
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

std::vector<Sample> BuildSamples() {
    return {{"sample32.dll", BuildSampleDll()},
            {"sample64.exe", BuildSampleExe()},
            {"gapped.exe", BuildGappedExe()},
            {"toolchain64.exe", BuildToolchainExe()},
            {"not-pe.txt", BuildNotPe()}};
}

}  // namespace vantor::builder
