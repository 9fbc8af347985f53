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
            {"not-pe.txt", BuildNotPe()}};
}

}  // namespace vantor::builder
