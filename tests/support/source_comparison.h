// SPDX-License-Identifier: Apache-2.0
// The check that every byte source answers alike: an image described through one read per field,
// through the block cache and from memory must come out the same, byte for byte. Used by the test
// suite on every image it writes (VANTOR_TEST_COMPARE_READS), by the real-world run and by the
// fuzz target.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/json_report.h"

namespace testing_support {

// Loads the file at `path`, whose bytes are `bytes`, through each source and answers the
// questions of vantor-json about it (every one unless told); also compares the headers and
// section tables each load read. Returns "" when all agree, else which sources differ and from
// which byte.
std::string DisagreementBetweenSources(const std::string& path, const std::vector<uint8_t>& bytes,
                                       const vantor::Questions& questions = vantor::Questions::All());

}  // namespace testing_support
