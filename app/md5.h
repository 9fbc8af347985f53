// SPDX-License-Identifier: Apache-2.0
// MD5 from the platform's cryptography: Nettle on Linux, Windows' own BCrypt API on Windows.
#pragma once

#include <cstddef>
#include <string>

namespace vantor {

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits; empty when the platform's
// library fails.
std::string Md5Hex(const std::string& bytes);

// A digest's bytes as lower-case hexadecimal digits, two per byte.
inline std::string HexDigits(const unsigned char* digest, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < size; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace vantor
