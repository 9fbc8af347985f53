// SPDX-License-Identifier: Apache-2.0
#include "pe/content_scan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace vantor {

namespace {

constexpr char kReadFailed[] = "Failed to read the file's contents";

// Large enough that the system call per read costs nothing beside the bytes, small enough to stay
// in the processor's cache while both facts are gathered from it. A multiple of 4, so that every
// chunk but the last holds whole 32-bit words.
constexpr uint32_t kChunkSize = 1u << 20;

// The CheckSum field lies at the same offset in both kinds of optional header.
constexpr uint32_t kCheckSumOffset = offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
static_assert(kCheckSumOffset == offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum), "CheckSum moved");

// Entropy is given to six decimal places.
constexpr double kEntropyScale = 1e6;

using ByteCounts = std::array<uint64_t, 256>;

// A section's raw bytes that lie in the file, as a range of offsets.
struct RawRange {
    uint32_t begin;
    uint32_t end;
};

RawRange RawRangeInFile(const IMAGE_SECTION_HEADER& section, uint32_t fileSize) {
    // Widened: the end of a section's raw data may pass 2^32.
    const uint64_t end = uint64_t{section.PointerToRawData} + section.SizeOfRawData;
    const uint32_t begin = std::min(section.PointerToRawData, fileSize);
    return {begin, static_cast<uint32_t>(std::min<uint64_t>(end, fileSize))};
}

// Adds the bytes to the counts. Four tables take alternate bytes, so that a run of equal bytes
// does not make every increment wait for the one before it.
void CountBytes(const uint8_t* bytes, size_t count, ByteCounts& counts) {
    std::array<std::array<uint32_t, 256>, 4> tables{};  // a chunk holds fewer than 2^32 bytes
    size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        ++tables[0][bytes[at]];
        ++tables[1][bytes[at + 1]];
        ++tables[2][bytes[at + 2]];
        ++tables[3][bytes[at + 3]];
    }
    for (; at < count; ++at) ++tables[0][bytes[at]];
    for (size_t value = 0; value < 256; ++value) {
        counts[value] += uint64_t{tables[0][value]} + tables[1][value] + tables[2][value] + tables[3][value];
    }
}

// The sum of the chunk's little-endian 16-bit words, as 32-bit words: a 32-bit word is its low
// half plus 65536 times its high half, and 65536 is 1 modulo 0xFFFF, the modulus of the fold.
// Each word of a chunk that starts at an even offset is its own 16-bit word.
uint64_t SumWords(const uint8_t* bytes, size_t count) {
    uint64_t sum = 0;
    size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        uint32_t word;
        std::memcpy(&word, bytes + at, sizeof word);
        sum += word;
    }
    for (; at < count; ++at) sum += uint64_t{bytes[at]} << (8 * (at & 1));
    return sum;
}

double Entropy(const ByteCounts& counts) {
    uint64_t total = 0;
    for (uint64_t count : counts) total += count;
    double entropy = 0;
    for (uint64_t count : counts) {
        if (count == 0) continue;
        const double share = static_cast<double>(count) / static_cast<double>(total);
        entropy -= share * std::log2(share);
    }
    // Rounded, so that every build prints the same digits: the last bits of the sum depend on
    // the floating-point unit (x87's wider registers in a 32-bit x86 build).
    return std::round(entropy * kEntropyScale) / kEntropyScale;
}

}  // namespace

bool ScanContent(const PeFile& pe, ContentScan& scan) {
    const uint32_t fileSize = pe.fileSize;
    std::vector<RawRange> ranges;
    for (const IMAGE_SECTION_HEADER& section : pe.sectionHeaders) ranges.push_back(RawRangeInFile(section, fileSize));
    std::vector<ByteCounts> counts(ranges.size(), ByteCounts{});

    // No wrap: the PE header lies inside a file of less than 2^31 bytes. In a file that ends
    // inside the optional header the field may lie beyond the end; then none of it is counted.
    const uint32_t checkSumField =
        static_cast<uint32_t>(pe.peHeaderOffset) + 4 + sizeof(IMAGE_FILE_HEADER) + kCheckSumOffset;
    std::vector<uint8_t> chunk(std::min(fileSize, kChunkSize));
    uint64_t sum = 0;
    for (uint32_t offset = 0; offset < fileSize; offset += static_cast<uint32_t>(chunk.size())) {
        const uint32_t count = std::min<uint32_t>(fileSize - offset, static_cast<uint32_t>(chunk.size()));
        if (!pe.ReadAt(offset, chunk.data(), count)) {
            scan.error = kReadFailed;
            return false;
        }
        sum += SumWords(chunk.data(), count);
        for (size_t i = 0; i < ranges.size(); ++i) {
            const uint32_t begin = std::max(ranges[i].begin, offset);
            const uint32_t end = std::min(ranges[i].end, offset + count);
            if (begin < end) CountBytes(chunk.data() + (begin - offset), end - begin, counts[i]);
        }
        // The CheckSum field's bytes count as zero: what they added is taken away again. The
        // sum holds each of them, so it cannot go below zero.
        for (uint32_t at = checkSumField; at < checkSumField + 4; ++at) {
            if (at >= offset && at - offset < count) sum -= uint64_t{chunk[at - offset]} << (8 * (at & 1));
        }
    }
    while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
    scan.computedChecksum = static_cast<uint32_t>(sum) + fileSize;
    scan.sectionEntropy.clear();
    for (const ByteCounts& sectionCounts : counts) scan.sectionEntropy.push_back(Entropy(sectionCounts));
    return true;
}

}  // namespace vantor
