// SPDX-License-Identifier: Apache-2.0
// Zip archives made in code, their members stored uncompressed: the same bytes on every machine
// (no compressor's version shows in them), for the bundled sample archive and for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantor::builder {

struct ZipMember {
    std::string name;  // bytes, as the archive stores them
    std::vector<uint8_t> bytes;
    // The length both headers give, when it is not the bytes' (a hostile archive's claim).
    std::optional<uint32_t> declaredSize = std::nullopt;
};

// A zip of the members, in order: one local header and the stored bytes each, then the central
// directory and its end record. Every member is dated 1980-01-01 00:00, the earliest DOS date.
std::vector<uint8_t> BuildStoredZip(const std::vector<ZipMember>& members);

}  // namespace vantor::builder
