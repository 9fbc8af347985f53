// SPDX-License-Identifier: Apache-2.0
// What the digests of every platform share.
#include "digest/digest.h"

namespace vantor {

// Hashes the whole string in one Update, then FinishHex; the Digest is used once and dropped.
std::string Md5Hex(const std::string& bytes) {
    Digest md5(DigestAlgorithm::kMd5);
    md5.Update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return md5.FinishHex();
}

std::string HexDigits(const unsigned char* digest, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        // High nibble first, so the byte 0x3c gives "3c" and the text is twice `size` long.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace vantor
