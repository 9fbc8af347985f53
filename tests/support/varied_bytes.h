// SPDX-License-Identifier: Apache-2.0
// Bytes that vary enough for the similarity hashes (ssdeep's rolling hash cuts them, TLSH's
// buckets spread): a linear congruential generator's sequence, the same on every platform, so that
// a test's expected hashes can be computed from the same bytes by other tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testing_support {

inline std::vector<uint8_t> VariedBytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

}  // namespace testing_support
