// SPDX-License-Identifier: Apache-2.0
// A program of another project that uses the installed image model: one line about an image.
#include <cstdio>

#include "pe/pe_file.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pe_summary FILE\n");
        return 2;
    }
    PeFile pe;
    if (!pe.LoadFile(argv[1])) {
        std::printf("%s\n", pe.GetErrorText());
        return 1;
    }
    std::printf("%s, %u sections, entry point at file offset %u\n", pe.isPe32Plus ? "PE32+" : "PE32",
                static_cast<unsigned>(pe.fileHeader.NumberOfSections), pe.GetEntryPointFileOffset());
    return 0;
}
