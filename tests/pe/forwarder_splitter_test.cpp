// SPDX-License-Identifier: Apache-2.0
// The forwarder tokenizer: the rule of strtok with the delimiter ".", the two ends of a string
// (its zero byte and the end of the bytes), and the long runs that a shortcut crosses in one step.
#include "pe/forwarder_splitter.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using vantor::ByteView;
using vantor::ForwarderSplitter;

constexpr uint32_t kLongRun = ForwarderSplitter::kLongRun;

ByteView ViewOf(const std::string& bytes) {
    return ByteView{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())};
}

std::string Text(ByteView view) { return std::string(reinterpret_cast<const char*>(view.data), view.size); }

// The first two tokens by a plain reading of the rule, one byte at a time, as the reference.
std::pair<std::string, std::string> ReferenceSplit(const std::string& bytes, size_t pos) {
    std::string tokens[2];
    int token = 0;
    bool inToken = false;
    for (size_t i = pos; i < bytes.size() && bytes[i] != '\0' && token < 2; ++i) {
        if (bytes[i] == '.') {
            if (inToken) ++token;
            inToken = false;
        } else {
            inToken = true;
            tokens[token] += bytes[i];
        }
    }
    return {tokens[0], tokens[1]};
}

TEST(ForwarderSplitter, SplitsAtTheFirstRunsOfDots) {
    struct Case {
        std::string bytes;
        uint32_t pos;
        std::string dll;
        std::string function;
    } cases[] = {
        {std::string("NTDLL.RtlAllocateHeap\0", 22), 0, "NTDLL", "RtlAllocateHeap"},
        {std::string("NTDLL.#12\0", 10), 0, "NTDLL", "#12"},
        {"..NTDLL...Heap", 0, "NTDLL", "Heap"},                 // leading dots, a run of dots
        {"NTDLL.Heap.Extra.More", 0, "NTDLL", "Heap"},          // the rest is ignored
        {"NTDLL.Heap.", 0, "NTDLL", "Heap"},
        {"NTDLL", 0, "NTDLL", ""},                              // ends at the end of the bytes
        {"NTDLL...", 0, "NTDLL", ""},
        {std::string("NTDLL\0.Heap", 11), 0, "NTDLL", ""},      // a zero byte ends the string
        {std::string("A.B\0C.D", 7), 4, "C", "D"},              // a string after another
        {"...", 0, "", ""},
        {"", 0, "", ""},
        {"A.B", 3, "", ""},                                     // at the end of the bytes
        {"A.B", 900, "", ""},                                   // beyond them
        {"\xff\x01.\x80", 0, "\xff\x01", "\x80"},               // any byte but 0 and '.' is a name byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.bytes << "\" at " << c.pos);
        ForwarderSplitter splitter(ViewOf(c.bytes));
        const ForwarderSplitter::Parts parts = splitter.Split(c.pos);
        EXPECT_EQ(Text(parts.dll), c.dll);
        EXPECT_EQ(Text(parts.function), c.function);
    }
}

// Runs just below, at and above the length that the shortcut indexes, of dots and of name bytes,
// next to each other and at the end of the bytes: one splitter, asked at every position in turn,
// gives what the reference gives.
TEST(ForwarderSplitter, LongRunsSplitAsThePlainRuleSplitsThem) {
    std::string bytes;
    for (const uint32_t length : {kLongRun - 1, kLongRun, kLongRun + 1}) {
        bytes += std::string(length, '.') + std::string(length, 'N') + "." + std::string(length, 'F') + '\0';
        bytes += std::string(length, 'X') + std::string(length, '.') + "Y" + '\0';
    }
    bytes += "tail." + std::string(kLongRun * 2, 'Z');  // the bytes end inside a long run
    ForwarderSplitter splitter(ViewOf(bytes));
    for (uint32_t pos = 0; pos <= bytes.size(); ++pos) {
        const ForwarderSplitter::Parts parts = splitter.Split(pos);
        const auto expected = ReferenceSplit(bytes, pos);
        ASSERT_EQ(Text(parts.dll), expected.first) << "at " << pos;
        ASSERT_EQ(Text(parts.function), expected.second) << "at " << pos;
    }
}

// The case the shortcut exists for: a string starting at every position of one run of a million
// bytes, each ending where the run ends.
TEST(ForwarderSplitter, EveryPositionOfAMillionByteRun) {
    const std::string bytes = std::string(1 << 20, 'A') + "." + std::string(1 << 20, 'B');
    ForwarderSplitter splitter(ViewOf(bytes));
    uint64_t dllBytes = 0;
    for (uint32_t pos = 0; pos < (1u << 20); ++pos) dllBytes += splitter.Split(pos).dll.size;
    // Position p leaves 2^20 - p bytes of A: the sum of 1 .. 2^20.
    EXPECT_EQ(dllBytes, (uint64_t{1} << 20) * ((uint64_t{1} << 20) + 1) / 2);
    EXPECT_EQ(Text(splitter.Split(5).function), std::string(1 << 20, 'B'));
}

}  // namespace
