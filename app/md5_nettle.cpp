// SPDX-License-Identifier: Apache-2.0
#include <nettle/md5.h>

#include "app/md5.h"

namespace vantor {

// Feeds the whole string to Nettle in one update and formats the 16-byte result through HexDigits.
std::string Md5Hex(const std::string& bytes) {
    md5_ctx context;
    md5_init(&context);
    md5_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_digest(&context, sizeof digest, digest);
    // Sixteen digest bytes become 32 hex digits.
    return HexDigits(digest, sizeof digest);
}

}  // namespace vantor
