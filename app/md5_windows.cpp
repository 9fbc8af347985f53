// SPDX-License-Identifier: Apache-2.0
#include <windows.h>

#include <bcrypt.h>

#include "app/md5.h"

namespace vantor {

std::string Md5Hex(const std::string& bytes) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) return "";
    std::string hex;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The provider keeps the hash object itself when given no buffer for it.
    if (BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
        UCHAR digest[16];
        // BCryptHashData takes a non-const pointer but does not write through it.
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (BCRYPT_SUCCESS(BCryptHashData(hash, data, static_cast<ULONG>(bytes.size()), 0)) &&
            BCRYPT_SUCCESS(BCryptFinishHash(hash, digest, sizeof digest, 0)))
            hex = HexDigits(digest, sizeof digest);
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return hex;
}

}  // namespace vantor
