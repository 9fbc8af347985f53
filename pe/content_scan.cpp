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
// in the processor's cache while the facts are gathered from it, and below the size from which
// the C library maps a block of its own (128 KiB in glibc, when a process fixes its malloc
// settings as Dask's workers do): then each file's chunk would be mapped and faulted in anew. A
// multiple of 4, so that every chunk but the last holds whole 32-bit words.
constexpr uint32_t kChunkSize = 1u << 16;

// The CheckSum field lies at the same offset in both kinds of optional header.
constexpr uint32_t kCheckSumOffset = offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
static_assert(kCheckSumOffset == offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum), "CheckSum moved");

// Entropy is given to six decimal places.
constexpr double kEntropyScale = 1e6;

// Byte counts of a file of less than 2^32 bytes fit 32 bits; differences of such counts are
// exact modulo 2^32 as long as the true difference fits, which it does.
using ByteCounts = std::array<uint32_t, 256>;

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

class ChecksumConsumer : public ContentConsumer {
public:
    ChecksumConsumer(const PeFile& pe, uint32_t& result)
        // No wrap: the PE header lies inside a file of less than 2^31 bytes. In a file that ends
        // inside the optional header the field may lie beyond the end; then none of it is counted.
        : checkSumField_(static_cast<uint32_t>(pe.peHeaderOffset) + 4 + sizeof(IMAGE_FILE_HEADER) + kCheckSumOffset),
          fileSize_(pe.fileSize),
          result_(result) {}

    void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) override {
        sum_ += SumWords(bytes, count);
        // The CheckSum field's bytes count as zero: what they added is taken away again. The
        // sum holds each of them, so it cannot go below zero.
        for (uint32_t at = checkSumField_; at < checkSumField_ + 4; ++at) {
            if (at >= offset && at - offset < count) sum_ -= uint64_t{bytes[at - offset]} << (8 * (at & 1));
        }
    }

    void Finish() override {
        while (sum_ > 0xFFFF) sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
        result_ = static_cast<uint32_t>(sum_) + fileSize_;
    }

private:
    const uint32_t checkSumField_;
    const uint32_t fileSize_;
    uint32_t& result_;
    uint64_t sum_ = 0;
};

// Adds the bytes to the counts. Four tables take alternate bytes, so that a run of equal bytes
// does not make every increment wait for the one before it.
void CountBytes(const uint8_t* bytes, size_t count, ByteCounts& counts) {
    std::array<ByteCounts, 4> tables{};
    size_t at = 0;
    for (; at + 4 <= count; at += 4) {
        ++tables[0][bytes[at]];
        ++tables[1][bytes[at + 1]];
        ++tables[2][bytes[at + 2]];
        ++tables[3][bytes[at + 3]];
    }
    for (; at < count; ++at) ++tables[0][bytes[at]];
    for (size_t value = 0; value < 256; ++value) {
        counts[value] += tables[0][value] + tables[1][value] + tables[2][value] + tables[3][value];
    }
}

double Entropy(const ByteCounts& counts) {
    uint64_t total = 0;
    for (uint32_t count : counts) total += count;
    double entropy = 0;
    for (uint32_t count : counts) {
        if (count == 0) continue;
        const double share = static_cast<double>(count) / static_cast<double>(total);
        entropy -= share * std::log2(share);
    }
    // Rounded, so that every build prints the same digits: the last bits of the sum depend on
    // the floating-point unit (x87's wider registers in a 32-bit x86 build).
    return std::round(entropy * kEntropyScale) / kEntropyScale;
}

// The byte counts of every section's raw data, each byte of the file counted once however many
// sections cover it: one running count over the bytes that some section covers, from which each
// section's counts are the running count at its end less the running count at its start.
class EntropyConsumer : public ContentConsumer {
public:
    EntropyConsumer(const PeFile& pe, std::vector<double>& result) : sectionCounts_(pe.sectionHeaders.size()), result_(result) {
        for (size_t index = 0; index < pe.sectionHeaders.size(); ++index) {
            const IMAGE_SECTION_HEADER& section = pe.sectionHeaders[index];
            // Widened: the end of a section's raw data may pass 2^32.
            const uint64_t end = uint64_t{section.PointerToRawData} + section.SizeOfRawData;
            const uint32_t begin = std::min(section.PointerToRawData, pe.fileSize);
            const auto endInFile = static_cast<uint32_t>(std::min<uint64_t>(end, pe.fileSize));
            if (begin >= endInFile) continue;
            boundaries_.push_back({begin, index, true});
            boundaries_.push_back({endInFile, index, false});
        }
        // Ends before starts at the same offset: a section that ends where another starts is
        // done before the other's count begins. Either order gives the same counts; this one
        // keeps the number of open sections exact.
        std::sort(boundaries_.begin(), boundaries_.end(), [](const Boundary& a, const Boundary& b) {
            return a.offset != b.offset ? a.offset < b.offset : a.isStart < b.isStart;
        });
    }

    void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) override {
        const uint32_t chunkEnd = offset + count;  // no wrap: the chunk lies in the file
        uint32_t at = offset;
        while (at < chunkEnd) {
            while (next_ < boundaries_.size() && boundaries_[next_].offset == at) Cross(boundaries_[next_++]);
            const uint32_t until = next_ < boundaries_.size() ? std::min(boundaries_[next_].offset, chunkEnd) : chunkEnd;
            if (openSections_ > 0) CountBytes(bytes + (at - offset), until - at, running_);
            at = until;
        }
    }

    void Finish() override {
        // The ends at the file's end.
        while (next_ < boundaries_.size()) Cross(boundaries_[next_++]);
        result_.clear();
        for (const ByteCounts& counts : sectionCounts_) result_.push_back(Entropy(counts));
    }

private:
    struct Boundary {
        uint32_t offset;
        size_t section;
        bool isStart;
    };

    void Cross(const Boundary& boundary) {
        ByteCounts& counts = sectionCounts_[boundary.section];
        for (size_t value = 0; value < 256; ++value) {
            // Modulo 2^32 on purpose: start less than end, so the difference is exact.
            counts[value] = boundary.isStart ? counts[value] - running_[value] : counts[value] + running_[value];
        }
        openSections_ += boundary.isStart ? 1 : -1;
    }

    std::vector<Boundary> boundaries_;
    size_t next_ = 0;
    std::ptrdiff_t openSections_ = 0;
    ByteCounts running_{};
    std::vector<ByteCounts> sectionCounts_;
    std::vector<double>& result_;
};

}  // namespace

bool ScanContent(const PeFile& pe, ContentScan& scan, const std::vector<ContentConsumer*>& more) {
    ChecksumConsumer checksum(pe, scan.computedChecksum);
    EntropyConsumer entropy(pe, scan.sectionEntropy);
    std::vector<ContentConsumer*> consumers = {&checksum, &entropy};
    consumers.insert(consumers.end(), more.begin(), more.end());

    const uint32_t fileSize = pe.fileSize;
    std::vector<uint8_t> chunk(std::min(fileSize, kChunkSize));
    for (uint32_t offset = 0; offset < fileSize; offset += static_cast<uint32_t>(chunk.size())) {
        const uint32_t count = std::min<uint32_t>(fileSize - offset, static_cast<uint32_t>(chunk.size()));
        if (!pe.ReadAt(offset, chunk.data(), count)) {
            scan.error = kReadFailed;
            scan.errorCode = ErrorCode::kUnreadable;
            return false;
        }
        for (ContentConsumer* consumer : consumers) consumer->Consume(offset, chunk.data(), count);
    }
    for (ContentConsumer* consumer : consumers) consumer->Finish();
    return true;
}

}  // namespace vantor
