// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <climits>

#include "digest/digest.h"

namespace vantor {

// A failure of the provider leaves the handles null, and the digest then comes out empty.
struct Digest::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ULONG digestSize = 0;
    bool failed = false;

    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

namespace {

LPCWSTR AlgorithmName(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::kMd5: return BCRYPT_MD5_ALGORITHM;
        case DigestAlgorithm::kSha1: return BCRYPT_SHA1_ALGORITHM;
        case DigestAlgorithm::kSha256: return BCRYPT_SHA256_ALGORITHM;
    }
    return BCRYPT_SHA256_ALGORITHM;  // not reached: every algorithm is named above
}

}  // namespace

Digest::Digest(DigestAlgorithm algorithm) : state_(new State) {
    State& state = *state_;
    ULONG written = 0;
    // The provider keeps the hash object itself when given no buffer for it.
    state.failed =
        !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state.algorithm, AlgorithmName(algorithm), nullptr, 0)) ||
        !BCRYPT_SUCCESS(BCryptGetProperty(state.algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&state.digestSize),
                                          sizeof state.digestSize, &written, 0)) ||
        !BCRYPT_SUCCESS(BCryptCreateHash(state.algorithm, &state.hash, nullptr, 0, nullptr, 0, 0));
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::Update(const uint8_t* bytes, size_t count) {
    while (!state_->failed && count > 0) {
        // BCryptHashData counts in ULONG and takes a non-const pointer, but does not write through it.
        const auto piece = static_cast<ULONG>(std::min<size_t>(count, ULONG_MAX));
        state_->failed = !BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        count -= piece;
    }
}

std::string Digest::FinishHex() {
    UCHAR digest[32];  // the longest of the three
    if (state_->failed || state_->digestSize > sizeof digest ||
        !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest, state_->digestSize, 0)))
        return "";
    return HexDigits(digest, state_->digestSize);
}

}  // namespace vantor
