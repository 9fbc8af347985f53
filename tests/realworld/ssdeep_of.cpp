// SPDX-License-Identifier: Apache-2.0
// Prints our ssdeep hash (digest/ssdeep.cpp) of every file named on standard input, one line each,
// for tests/realworld/ssdeep_agreement.py to compare with python3-ssdeep. Each file is hashed whole
// and again in other pieces: one byte at a time (files up to 1 MiB), pieces of 4,093 bytes, and
// for files up to 4 KiB every split into two pieces. Where any of those differs from the whole
// hash, the line says so instead of giving the hash; a file that cannot be read prints an error.
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "digest/similarity_hash.h"

namespace {

constexpr size_t kLargestForBytePieces = 1 << 20;
constexpr size_t kLargestForEverySplit = 4096;
constexpr size_t kOddPiece = 4093;

std::string HashOf(const std::vector<uint8_t>& bytes, const std::vector<size_t>& pieces) {
    vantor::SsdeepHash hash(static_cast<uint32_t>(bytes.size()));
    size_t offset = 0;
    for (size_t piece : pieces) {
        hash.Update(bytes.data() + offset, piece);
        offset += piece;
    }
    const vantor::SimilarityHash result = hash.Finish();
    return result.error.empty() ? result.value : "error: " + result.error;
}

// The pieces of `size` bytes, each of `piece` bytes but the last.
std::vector<size_t> Pieces(size_t size, size_t piece) {
    std::vector<size_t> pieces;
    for (size_t offset = 0; offset < size; offset += piece) pieces.push_back(std::min(piece, size - offset));
    return pieces;
}

// The whole hash, or which way of giving the bytes differs from it.
std::string Line(const std::vector<uint8_t>& bytes) {
    const std::string whole = HashOf(bytes, {bytes.size()});
    if (bytes.size() <= kLargestForBytePieces && HashOf(bytes, Pieces(bytes.size(), 1)) != whole) {
        return "one-byte pieces give another hash than the whole";
    }
    if (HashOf(bytes, Pieces(bytes.size(), kOddPiece)) != whole) return "pieces of 4093 bytes give another hash";
    if (bytes.size() <= kLargestForEverySplit) {
        for (size_t split = 1; split < bytes.size(); ++split) {
            if (HashOf(bytes, {split, bytes.size() - split}) != whole) {
                return "the split at " + std::to_string(split) + " gives another hash";
            }
        }
    }
    return whole;
}

}  // namespace

int main() {
    for (std::string path; std::getline(std::cin, path);) {
        std::ifstream file(path, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::cout << (file.bad() || !file.is_open() ? "error: cannot be read" : Line(bytes)) << "\n" << std::flush;
    }
    return 0;
}
