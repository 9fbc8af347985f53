// SPDX-License-Identifier: Apache-2.0
// The hashes that triage records are keyed by and grouped by: digests and similarity hashes of
// the whole file, and digests of each section's raw data. Each is a consumer of the one pass over
// the file (pe/content_scan.h), so no byte is read for them alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "digest/similarity_hash.h"
#include "pe/content_scan.h"
#include "pe/pe_file.h"

namespace vantor {

// MD5, SHA-1 and SHA-256 of the whole file, and its ssdeep and TLSH hashes.
class FileHashConsumer : public ContentConsumer {
public:
    explicit FileHashConsumer(const PeFile& pe);  // throws std::bad_alloc

    void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) override;
    void Finish() override;

    // After Finish: empty digests when the platform's library failed.
    std::string md5, sha1, sha256;
    SimilarityHash ssdeep, tlsh;

private:
    Digest md5Digest_, sha1Digest_, sha256Digest_;
    SsdeepHash ssdeepHash_;
    TlshHash tlshHash_;
};

// MD5 and SHA-256 of each section's raw data in the file: the bytes from PointerToRawData,
// SizeOfRawData of them, that lie in the file (none: the digests of no bytes).
struct SectionHashes {
    bool hashed = false;  // false: the limit below left the section out
    std::string md5, sha256;
};

class SectionHashConsumer : public ContentConsumer {
public:
    // Real images' sections do not share raw bytes, so their raw data adds up to at most the
    // file's size; sections may overlap, though, and 96 sections over one range would hash the
    // file 96 times. Identical ranges are hashed once; beyond that, at most this many times the
    // file's size is hashed for the sections, and the sections that would pass it are left out,
    // in table order.
    static constexpr uint32_t kBytesPerFileByte = 2;

    explicit SectionHashConsumer(const PeFile& pe);  // throws std::bad_alloc

    void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) override;
    void Finish() override;

    // After Finish: one per entry of the section table, in table order.
    std::vector<SectionHashes> sections;
    bool cut = false;  // whether the limit left a section out

private:
    // One range of the file that one or more sections cover, hashed once for all of them.
    struct Range {
        uint32_t begin, end;
        Digest md5, sha256;
    };
    std::vector<Range> ranges_;
    std::vector<size_t> rangeOfSection_;  // an index into ranges_, or kNoRange
    static constexpr size_t kNoRange = SIZE_MAX;
};

}  // namespace vantor
