// SPDX-License-Identifier: Apache-2.0
// Writes a PE32+ image with many exports, for timing /e:
//   make_export_image exports COUNT FILE    COUNT functions, named as far as the 16-bit ordinal
//                                           table reaches (65536), one in 1000 a forwarder
//   make_export_image long-run COUNT FILE   COUNT forwarders, each pointing one byte further into
//                                           one string of COUNT name characters
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pe/byte_view.h"
#include "builder/export_builder.h"
#include "builder/image_builder.h"

namespace {

using vantor::ByteView;
using vantor::builder::ExportBuilder;
using vantor::builder::ImageBuilder;

constexpr uint32_t kDirectoryRva = 0x10000;
constexpr uint32_t kDirectoryOffset = 0x600;
constexpr uint32_t kAddressTable = 40;

std::vector<uint8_t> ManyExports(uint32_t count) {
    ExportBuilder exports(kDirectoryRva);
    exports.dllName = "bench.dll";
    char text[64];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t index;
        if (i % 1000 == 999) {
            std::snprintf(text, sizeof text, "NTDLL.RtlBenchFunction%u", i);
            index = exports.AddForwarder(text);
        } else {
            index = exports.AddFunction(0x1000 + 16 * (i % 0x100));
        }
        if (index > 0xFFFF) continue;  // beyond what an ordinal table entry can name
        std::snprintf(text, sizeof text, "BenchExport%06u", i);
        exports.AddName(text, static_cast<uint16_t>(index));
    }
    return exports.Build();
}

std::vector<uint8_t> ForwardersIntoOneLongRun(uint32_t count) {
    ExportBuilder exports(kDirectoryRva);
    exports.AddForwarder(std::string(count, 'A') + ".Fn");
    for (uint32_t i = 1; i < count; ++i) exports.AddFunction(1);
    std::vector<uint8_t> bytes = exports.Build();
    const uint32_t string = ByteView{bytes.data(), static_cast<uint32_t>(bytes.size())}.U32At(kAddressTable);
    for (uint32_t i = 1; i < count; ++i) vantor::builder::PutU32(bytes, kAddressTable + 4 * i, string + i);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 4 ? argv[1] : "";
    if (mode != "exports" && mode != "long-run") {
        std::fprintf(stderr, "usage: make_export_image exports|long-run COUNT FILE\n");
        return 2;
    }
    const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::vector<uint8_t> directory = mode == "exports" ? ManyExports(count) : ForwardersIntoOneLongRun(count);

    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    image.fileHeader.Characteristics |= 0x2000;  // IMAGE_FILE_DLL
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    const uint32_t rawSize = (static_cast<uint32_t>(directory.size()) + 0x1FF) & ~0x1FFu;
    image.AddSection(".edata", kDirectoryRva, rawSize, kDirectoryOffset, rawSize, 0x40000040);
    vantor::builder::PlaceExportDirectory(image, kDirectoryRva, directory);
    if (!vantor::builder::WriteFile(argv[3], image.Build())) {
        std::fprintf(stderr, "make_export_image: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
