// SPDX-License-Identifier: Apache-2.0
#include <nettle/md5.h>
#include <nettle/nettle-meta.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include "digest/digest.h"

namespace vantor {

// The descriptor's init, update and digest functions all take the union's address, so whichever
// member the chosen algorithm needs is the one they use.
struct Digest::State {
    const nettle_hash* hash;
    union {
        md5_ctx md5;
        sha1_ctx sha1;
        sha256_ctx sha256;
    } context;
};

namespace {

const nettle_hash& NettleHash(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::kMd5: return nettle_md5;
        case DigestAlgorithm::kSha1: return nettle_sha1;
        case DigestAlgorithm::kSha256: return nettle_sha256;
    }
    return nettle_sha256;  // not reached: every algorithm is named above
}

}  // namespace

// The context is zeroed by the initializer, then set up by the descriptor's own init before any
// Update.
Digest::Digest(DigestAlgorithm algorithm) : state_(new State{&NettleHash(algorithm), {}}) {
    state_->hash->init(&state_->context);
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::Update(const uint8_t* bytes, size_t count) { state_->hash->update(&state_->context, count, bytes); }

std::string Digest::FinishHex() {
    uint8_t digest[SHA256_DIGEST_SIZE];  // the longest of the three
    // digest_size is 16, 20 or 32 here, so the buffer always holds it.
    state_->hash->digest(&state_->context, state_->hash->digest_size, digest);
    return HexDigits(digest, state_->hash->digest_size);
}

}  // namespace vantor
