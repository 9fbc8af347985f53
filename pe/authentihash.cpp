// SPDX-License-Identifier: Apache-2.0
#include "pe/authentihash.h"

#include <algorithm>
#include <cstddef>

#include <openssl/evp.h>

#include "pe/crypto_init.h"

namespace vantor {

namespace {

// Both kinds of optional header hold CheckSum at the same offset; the data directories start at
// different ones.
constexpr uint32_t kCheckSumOffset = offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
static_assert(kCheckSumOffset == offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum), "CheckSum moved");
constexpr uint32_t kDirectoryEntrySize = sizeof(IMAGE_DATA_DIRECTORY);

constexpr uint32_t kSignaturePadding = 8;

}  // namespace

struct Authentihash::Hashers {
    struct FreeContext {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::vector<std::unique_ptr<EVP_MD_CTX, FreeContext>> contexts;  // one per digest, in order
};

Authentihash::Authentihash(const PeFile& pe, const std::vector<std::string>& algorithms)
    : fileSize_(pe.fileSize), hashers_(std::make_unique<Hashers>()) {
    InitializeCrypto();
    for (const std::string& algorithm : algorithms) {
        const EVP_MD* md = EVP_get_digestbyname(algorithm.c_str());
        if (md == nullptr) continue;
        std::unique_ptr<EVP_MD_CTX, Hashers::FreeContext> context(EVP_MD_CTX_new());
        if (!context || EVP_DigestInit_ex(context.get(), md, nullptr) != 1) continue;
        hashers_->contexts.push_back(std::move(context));
        digests_.push_back({algorithm, {}});
    }

    // No wrap: the PE header lies inside a file of less than 2^31 bytes, and the optional header's
    // fields follow it closely. A field that lies beyond the file's end skips nothing.
    const uint32_t optionalHeader = static_cast<uint32_t>(pe.peHeaderOffset) + 4 + sizeof(IMAGE_FILE_HEADER);
    std::vector<Range> ranges = {{optionalHeader + kCheckSumOffset, optionalHeader + kCheckSumOffset + 4}};
    const uint32_t directories = pe.WithOptionalHeader([](const auto& header) {
        return static_cast<uint32_t>(offsetof(std::decay_t<decltype(header)>, DataDirectory));
    });
    const auto entry = pe.GetDataDirectory(kSecurityDirectoryEntry);
    if (entry) {
        const uint32_t entryOffset = optionalHeader + directories + kSecurityDirectoryEntry * kDirectoryEntrySize;
        ranges.push_back({entryOffset, entryOffset + kDirectoryEntrySize});
    }
    const bool hasTable = entry && entry->VirtualAddress != 0 && entry->Size != 0;
    if (hasTable) {
        // The entry's "RVA" is a file offset. Widened: offset plus size may pass 2^32.
        const uint64_t end = uint64_t{entry->VirtualAddress} + entry->Size;
        ranges.push_back({entry->VirtualAddress, static_cast<uint32_t>(std::min<uint64_t>(end, fileSize_))});
    }
    padToEight_ = !hasTable;

    // Cut to the file and merged, so that Consume walks them in order once.
    for (Range& range : ranges) {
        range.begin = std::min(range.begin, fileSize_);
        range.end = std::min(range.end, fileSize_);
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    for (const Range& range : ranges) {
        if (range.begin >= range.end) continue;
        if (!skipped_.empty() && range.begin <= skipped_.back().end) {
            skipped_.back().end = std::max(skipped_.back().end, range.end);
        } else {
            skipped_.push_back(range);
        }
    }
}

Authentihash::~Authentihash() = default;

void Authentihash::Hash(const uint8_t* bytes, uint32_t count) {
    if (count == 0) return;
    for (auto& context : hashers_->contexts) EVP_DigestUpdate(context.get(), bytes, count);
}

void Authentihash::Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) {
    const uint32_t chunkEnd = offset + count;  // no wrap: the chunk lies in the file
    uint32_t at = offset;
    for (const Range& range : skipped_) {
        if (range.end <= at) continue;
        if (range.begin >= chunkEnd) break;
        if (range.begin > at) Hash(bytes + (at - offset), range.begin - at);
        at = std::min(range.end, chunkEnd);
    }
    Hash(bytes + (at - offset), chunkEnd - at);
}

void Authentihash::Finish() {
    if (padToEight_ && fileSize_ % kSignaturePadding != 0) {
        const uint8_t zeros[kSignaturePadding] = {};
        Hash(zeros, kSignaturePadding - fileSize_ % kSignaturePadding);
    }
    for (size_t index = 0; index < digests_.size(); ++index) {
        std::vector<uint8_t>& value = digests_[index].value;
        value.resize(EVP_MAX_MD_SIZE);
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(hashers_->contexts[index].get(), value.data(), &size) != 1) size = 0;
        value.resize(size);
    }
}

}  // namespace vantor
