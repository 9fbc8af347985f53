// SPDX-License-Identifier: Apache-2.0
// Writes the bundled sample images into the folder named on the command line.
#include <cstdio>
#include <string>

#include "builder/image_builder.h"
#include "builder/samples.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples FOLDER\n");
        return 2;
    }
    for (const vantor::builder::Sample& sample : vantor::builder::BuildSamples()) {
        const std::string path = std::string(argv[1]) + "/" + sample.fileName;
        if (!vantor::builder::WriteFile(path, sample.bytes)) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}
