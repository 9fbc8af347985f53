// SPDX-License-Identifier: Apache-2.0
// What each hash of vantor-json's `hashes` costs alone: reads the files named on standard input
// (one a line) into memory one at a time, and times each hash over every file's bytes, in
// processor time, with the same classes vantor-json uses. Prints one line per hash: seconds and
// MB/s. Part of bench/hashes.sh; not a test.
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "digest/similarity_hash.h"

namespace {

using vantor::Digest;
using vantor::DigestAlgorithm;

// Processor seconds that `hash` takes over the bytes.
template <typename Hash>
double Seconds(Hash hash, const std::vector<uint8_t>& bytes) {
    const std::clock_t start = std::clock();
    hash(bytes);
    return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace

int main() {
    const char* const names[] = {"MD5", "SHA-1", "SHA-256", "ssdeep", "TLSH"};
    double seconds[5] = {};
    uint64_t total = 0;
    std::string path;
    while (std::getline(std::cin, path)) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        total += bytes.size();
        const auto digest = [](DigestAlgorithm algorithm) {
            return [algorithm](const std::vector<uint8_t>& data) {
                Digest hash(algorithm);
                hash.Update(data.data(), data.size());
                return hash.FinishHex();
            };
        };
        seconds[0] += Seconds(digest(DigestAlgorithm::kMd5), bytes);
        seconds[1] += Seconds(digest(DigestAlgorithm::kSha1), bytes);
        seconds[2] += Seconds(digest(DigestAlgorithm::kSha256), bytes);
        seconds[3] += Seconds([](const std::vector<uint8_t>& data) {
            vantor::SsdeepHash hash(static_cast<uint32_t>(data.size()));
            hash.Update(data.data(), data.size());
            return hash.Finish();
        }, bytes);
        seconds[4] += Seconds([](const std::vector<uint8_t>& data) {
            vantor::TlshHash hash;
            hash.Update(data.data(), data.size());
            return hash.Finish();
        }, bytes);
    }
    for (int index = 0; index < 5; ++index) {
        std::printf("| %s | %.3f s | %.0f |\n", names[index], seconds[index], total / 1e6 / seconds[index]);
    }
    return 0;
}
