// SPDX-License-Identifier: Apache-2.0
// Describes every file named on standard input (one per line) through each byte source and
// prints each disagreement, then a summary line; exits with 1 on any disagreement, on a file that
// cannot be read, or when no file was named. tests/realworld/run.sh runs it on the real images.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/source_comparison.h"

int main() {
    size_t files = 0;
    size_t disagreements = 0;
    for (std::string path; std::getline(std::cin, path);) {
        if (path.empty()) continue;
        ++files;
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::string found = file.bad() || !file.is_open() ? "cannot be read"
                                                           : testing_support::DisagreementBetweenSources(path, bytes);
        if (found.empty()) continue;
        ++disagreements;
        std::cout << "DIFFERENT " << path << ": " << found << "\n";
    }
    std::cout << "byte sources: " << files << " files through one read per field, the block cache and memory, "
              << disagreements << " disagreements\n";
    return files > 0 && disagreements == 0 ? 0 : 1;
}
