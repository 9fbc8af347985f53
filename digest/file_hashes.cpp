// SPDX-License-Identifier: Apache-2.0
#include "digest/file_hashes.h"

#include <algorithm>

namespace vantor {

// ssdeep is told the file's size up front and fails at Finish on any other count, so Consume must
// receive exactly the file's bytes.
FileHashConsumer::FileHashConsumer(const PeFile& pe)
    : md5Digest_(DigestAlgorithm::kMd5),
      sha1Digest_(DigestAlgorithm::kSha1),
      sha256Digest_(DigestAlgorithm::kSha256),
      ssdeepHash_(pe.fileSize) {}

// The offset is unused: each chunk goes to all five hashes as it comes, so chunks must arrive in
// file order with no gap or repeat.
void FileHashConsumer::Consume(uint32_t, const uint8_t* bytes, uint32_t count) {
    md5Digest_.Update(bytes, count);
    sha1Digest_.Update(bytes, count);
    sha256Digest_.Update(bytes, count);
    ssdeepHash_.Update(bytes, count);
    tlshHash_.Update(bytes, count);
}

// Call once, after the last Consume; no byte may follow a FinishHex.
void FileHashConsumer::Finish() {
    md5 = md5Digest_.FinishHex();
    sha1 = sha1Digest_.FinishHex();
    sha256 = sha256Digest_.FinishHex();
    ssdeep = ssdeepHash_.Finish();
    tlsh = tlshHash_.Finish();
}

SectionHashConsumer::SectionHashConsumer(const PeFile& pe) : sections(pe.sectionHeaders.size()) {
    // Widened: twice a file size below 2^32 may pass 2^32.
    const uint64_t limit = uint64_t{kBytesPerFileByte} * pe.fileSize;
    uint64_t hashed = 0;
    for (const IMAGE_SECTION_HEADER& section : pe.sectionHeaders) {
        // Widened: the end of a section's raw data may pass 2^32.
        const uint64_t end = uint64_t{section.PointerToRawData} + section.SizeOfRawData;
        // Clamped to the file: a section at 0x1000 with 0x800 bytes in a 0x1200-byte file gives
        // 0x1000 to 0x1200, and one starting past the end gives an empty range at fileSize.
        const uint32_t begin = std::min(section.PointerToRawData, pe.fileSize);
        const auto endInFile = static_cast<uint32_t>(std::max<uint64_t>(begin, std::min<uint64_t>(end, pe.fileSize)));
        // A section identical to an earlier range shares it and costs nothing against the limit,
        // even after the cut.
        const auto same = std::find_if(ranges_.begin(), ranges_.end(),
                                       [&](const Range& range) { return range.begin == begin && range.end == endInFile; });
        if (same != ranges_.end()) {
            rangeOfSection_.push_back(static_cast<size_t>(same - ranges_.begin()));
        } else if (!cut && hashed + (endInFile - begin) <= limit) {
            hashed += endInFile - begin;
            rangeOfSection_.push_back(ranges_.size());
            ranges_.push_back({begin, endInFile, Digest(DigestAlgorithm::kMd5), Digest(DigestAlgorithm::kSha256)});
        } else {
            cut = true;
            rangeOfSection_.push_back(kNoRange);
        }
    }
}

void SectionHashConsumer::Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) {
    const uint32_t chunkEnd = offset + count;  // no wrap: the chunk lies in the file
    for (Range& range : ranges_) {
        const uint32_t from = std::max(range.begin, offset);
        const uint32_t to = std::min(range.end, chunkEnd);
        // Only the overlap is hashed: range 100 to 300 and a chunk at 256 of 256 bytes give 44
        // bytes from the chunk's start.
        if (from >= to) continue;
        range.md5.Update(bytes + (from - offset), to - from);
        range.sha256.Update(bytes + (from - offset), to - from);
    }
}

void SectionHashConsumer::Finish() {
    std::vector<SectionHashes> rangeHashes;
    // Each range is finished once and copied to every section that points to it; cut sections keep
    // hashed false.
    for (Range& range : ranges_) rangeHashes.push_back({true, range.md5.FinishHex(), range.sha256.FinishHex()});
    for (size_t index = 0; index < sections.size(); ++index) {
        if (rangeOfSection_[index] != kNoRange) sections[index] = rangeHashes[rangeOfSection_[index]];
    }
}

}  // namespace vantor
