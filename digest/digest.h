// SPDX-License-Identifier: Apache-2.0
// Message digests (MD5, SHA-1, SHA-256) of bytes given in pieces, from the platform's
// cryptography: Nettle on Linux, Windows' own BCrypt API on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vantor {

enum class DigestAlgorithm { kMd5, kSha1, kSha256 };

class Digest {
public:
    // Throws std::bad_alloc when memory runs out.
    explicit Digest(DigestAlgorithm algorithm);
    ~Digest();
    Digest(Digest&&) noexcept;
    Digest& operator=(Digest&&) noexcept;

    void Update(const uint8_t* bytes, size_t count);
    // The digest of every byte given, as lower-case hexadecimal digits; empty when the platform's
    // library fails. No byte may be given after it.
    std::string FinishHex();

private:
    struct State;  // the platform library's context
    std::unique_ptr<State> state_;
};

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits; empty when the platform's
// library fails.
std::string Md5Hex(const std::string& bytes);

// A digest's bytes as lower-case hexadecimal digits, two per byte.
std::string HexDigits(const unsigned char* digest, size_t size);

}  // namespace vantor
