// SPDX-License-Identifier: Apache-2.0
// TLSH from Debian's libtlsh.
#include <tlsh.h>

#include <algorithm>
#include <climits>

#include "digest/similarity_hash.h"

namespace vantor {

namespace {

constexpr char kTlshTooShort[] = "The file is shorter than the 256 bytes a TLSH hash needs";
constexpr char kTlshTooUniform[] = "The file's bytes vary too little for a TLSH hash";

// libtlsh 3.4 takes no fewer bytes: its MIN_DATA_LENGTH.
constexpr uint64_t kTlshMinimumLength = 256;

}  // namespace

struct TlshHash::State {
    Tlsh tlsh;
    uint64_t length = 0;
};

TlshHash::TlshHash() : state_(new State) {}

TlshHash::~TlshHash() = default;

void TlshHash::Update(const uint8_t* bytes, size_t count) {
    state_->length += count;
    while (count > 0) {
        // The library counts in unsigned int.
        const auto piece = static_cast<unsigned int>(std::min<size_t>(count, UINT_MAX));
        state_->tlsh.update(bytes, piece);
        bytes += piece;
        count -= piece;
    }
}

SimilarityHash TlshHash::Finish() {
    if (state_->length < kTlshMinimumLength) return {"", kTlshTooShort, ErrorCode::kAbsent};
    state_->tlsh.final();
    // An empty text: the library found too few of its buckets above their median count.
    const char* hash = state_->tlsh.getHash();
    if (hash == nullptr || *hash == '\0') return {"", kTlshTooUniform, ErrorCode::kAbsent};
    return {hash, "", ErrorCode::kAbsent};
}

}  // namespace vantor
