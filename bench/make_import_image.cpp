// SPDX-License-Identifier: Apache-2.0
// Writes a PE32+ image whose import directory lists DLLS DLLs of COUNT functions each, all
// imported by name, for timing the import report on large tables:
//   make_import_image FILE DLLS COUNT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "builder/image_builder.h"
#include "builder/import_builder.h"

namespace {

using vantor::builder::ByName;
using vantor::builder::DllImports;
using vantor::builder::ImageBuilder;

constexpr uint32_t kImportsRva = 0x2000;
constexpr uint32_t kImportsOffset = 0x400;

std::string NumberedName(const char* prefix, unsigned number) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05u", prefix, number);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: make_import_image FILE DLLS COUNT\n");
        return 2;
    }
    const unsigned dllCount = static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10));
    const unsigned functionCount = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));

    std::vector<DllImports> dlls(dllCount);
    for (unsigned d = 0; d < dllCount; ++d) {
        dlls[d].name = NumberedName("library", d) + ".dll";
        for (unsigned f = 0; f < functionCount; ++f)
            dlls[d].functions.push_back(ByName(NumberedName("Function", d) + NumberedName("_", f), f % 65536));
    }
    // Room for both tables of 8-byte thunks, a 24-byte hint/name entry per function and the names.
    const uint64_t needed = 20ull * (dllCount + 1) + uint64_t{dllCount} * ((functionCount + 1) * 16ull + functionCount * 24ull + 16);
    const uint32_t sectionSize = static_cast<uint32_t>((needed + 0xFFF) & ~uint64_t{0xFFF});

    ImageBuilder image(ImageBuilder::Kind::Pe32Plus);
    image.AddSection(".idata", kImportsRva, sectionSize, kImportsOffset, sectionSize, 0xC0000040);
    vantor::builder::PlaceImportDirectory(image, kImportsRva, dlls);
    if (!vantor::builder::WriteFile(argv[1], image.Build())) {
        std::fprintf(stderr, "make_import_image: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
