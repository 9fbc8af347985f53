// SPDX-License-Identifier: Apache-2.0
// Our ssdeep (digest/ssdeep.cpp) against known hashes, and the same hash whatever pieces the bytes
// come in. tests/realworld/ssdeep_agreement.py compares it with python3-ssdeep over a far larger
// table of inputs and the real images.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest/similarity_hash.h"
#include "tests/support/varied_bytes.h"

namespace {

using vantor::ErrorCode;
using vantor::SimilarityHash;
using vantor::SsdeepHash;
using testing_support::VariedBytes;

std::vector<uint8_t> Append(std::vector<uint8_t> bytes, size_t count, uint8_t value) {
    bytes.insert(bytes.end(), count, value);
    return bytes;
}

// The hash of `bytes`, given in pieces of `piece` bytes (0: all at once). No bytes are given as one
// Update of none, from the empty vector's null pointer.
SimilarityHash HashOf(const std::vector<uint8_t>& bytes, size_t piece = 0) {
    SsdeepHash hash(static_cast<uint32_t>(bytes.size()));
    if (piece == 0) piece = bytes.size() + 1;
    size_t offset = 0;
    do {
        const size_t count = std::min(piece, bytes.size() - offset);
        hash.Update(bytes.data() + offset, count);
        offset += count;
    } while (offset < bytes.size());
    return hash.Finish();
}

struct Known {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* hash;
};

// Every expected hash is python3-ssdeep's ssdeep.hash() of the same bytes (python3-ssdeep 3.4.1
// on Debian 12, VariedBytes written again in Python). VariedBytes(...) + 7 zero bytes ends where
// the rolling hash is 0, so that no piece is open at the end; the sizes are on either side of the
// boundaries 3 * 2^n * 64 between block sizes.
TEST(Ssdeep, EqualsPython3SsdeepOnKnownInputs) {
    const std::vector<Known> cases = {
        {"no bytes", {}, "3::"},
        {"one byte", {'a'}, "3:E:E"},
        {"eight bytes", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, "3:u+N:u+N"},
        {"seven zero bytes: the rolling hash ends at 0", std::vector<uint8_t>(7), "3::"},
        {"100,000 zero bytes: never cut", std::vector<uint8_t>(100000), "3::"},
        {"100,000 bytes 0xff", std::vector<uint8_t>(100000, 0xff), "3:RRj:Lj"},
        {"1,537 bytes: the first guess, 48, halved to 24", VariedBytes(1537, 1),
         "24:PSKBvQOnR9HDqIH/qGqCukJVueOxy50k/ObOYMgt8yADkOHEmSO2sJkgiwGpdYmr:60Dr/qyuheOxy7/PYMgCyIHEZOn0dL/D"},
        {"1,535 bytes ending in 7 zeros: a full first part ends in its last cut's character",
         Append(VariedBytes(1528, 1), 7, 0),
         "24:PSKBvQOnR9HDqIH/qGqCukJVueOxy50k/ObOYMgt8yADkOHEmSO2sJkgiwGpdYmj:60Dr/qyuheOxy7/PYMgCyIHEZOn0dL/"},
        {"6,144 bytes ending in 7 zeros: both parts full, each ends in its last cut's character",
         Append(VariedBytes(6137, 1), 7, 0),
         "96:60D/ucey7/cIHEAe/gmb4TZuCeXaXQ7diFzFvG6pcEokKNYonJwoC/2fu41Tx7YF:xD/uceMkIkJ/jb4ACeXCQ7diBlG6apxG"},
        {"6,220 bytes: 32 characters at the first guess, 192, are enough", VariedBytes(6220, 7),
         "192:jTEHgZraNfRwKZxmTym9e6X8N0d7ithsq:0HgZrO+xv8C0hP"},
        {"6,145 bytes: the next block size, 192, kept with 42 characters", VariedBytes(6145, 1),
         "192:xD/uceMkIkJ/jb4ACeXCQ7diBlG6apx/CMu4tx73UO:xD/5kIQXbCQ7d2AxNL73UO"},
        {"1,000,000 bytes", VariedBytes(1000000, 7),
         "24576:bJgBLEyy5AshigpYze+C7eYxVxt9eHjlEKewJDtpzl+e0Jjqa:1eYyy5MmYze+C7eYP9eHZEKewJDrhQea"},
    };
    for (const Known& known : cases) {
        const SimilarityHash hash = HashOf(known.bytes);
        EXPECT_EQ(hash.value, known.hash) << known.name;
        EXPECT_EQ(hash.error, "") << known.name;
    }
}

// The rolling window and the open pieces carry over from one Update to the next: every split of
// the bytes into two pieces, one-byte pieces and pieces shorter and longer than the window give
// the whole input's hash. The inputs cut at several levels, fill both parts and end both with and
// without an open piece.
TEST(Ssdeep, EveryPieceSplitGivesTheWholeInputsHash) {
    const std::vector<std::vector<uint8_t>> inputs = {VariedBytes(3000, 3), Append(VariedBytes(6137, 1), 7, 0),
                                                      {1, 2, 3}};
    for (const std::vector<uint8_t>& bytes : inputs) {
        const std::string whole = HashOf(bytes).value;
        for (size_t piece : {1, 2, 6, 7, 8, 1000}) EXPECT_EQ(HashOf(bytes, piece).value, whole) << piece;
        for (size_t split = 0; split <= bytes.size(); ++split) {
            SsdeepHash hash(static_cast<uint32_t>(bytes.size()));
            hash.Update(bytes.data(), split);
            hash.Update(bytes.data() + split, bytes.size() - split);
            ASSERT_EQ(hash.Finish().value, whole) << bytes.size() << " bytes split at " << split;
        }
    }
}

// The declared size bounds the block sizes followed, so a hash of another number of bytes would be
// wrong: Finish says so instead.
TEST(Ssdeep, FailsWhenGivenAnotherNumberOfBytesThanDeclared) {
    const std::vector<uint8_t> bytes = VariedBytes(5000, 9);
    for (uint32_t declared : {0u, 4999u, 5001u, 1000000u}) {
        SsdeepHash hash(declared);
        hash.Update(bytes.data(), bytes.size());
        const SimilarityHash result = hash.Finish();
        EXPECT_EQ(result.value, "") << declared;
        EXPECT_EQ(result.error, "ssdeep was given a different number of bytes than the file holds") << declared;
        EXPECT_EQ(result.code, ErrorCode::kUnreadable) << declared;
    }
}

}  // namespace
