// SPDX-License-Identifier: Apache-2.0
// Every byte source answers each read as the file's own positioned read does: the same count or
// failure and the same bytes, at the end of the file, across block boundaries, for reads larger
// than a block, and at the 2^31 boundary, whatever was read before.
#include "pe/byte_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder/image_builder.h"
#include "tests/support/run_tool.h"

namespace {

using namespace vantor;

using testing_support::TemporaryPath;

constexpr uint32_t kBlock = kCacheBlockSize;
constexpr uint32_t kTwoGiB = 0x80000000u;

// A byte that differs from its neighbours and from zero, so that a shifted copy shows.
uint8_t PatternByte(uint64_t position) { return static_cast<uint8_t>(position * 7 + position / 251 + 1); }

std::vector<uint8_t> Pattern(uint64_t from, uint32_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = PatternByte(from + i);
    return bytes;
}

struct Read {
    uint32_t offset;
    uint32_t count;
};

// The reads of the tests below on a file of `size` bytes: around its end, around the block
// boundaries, larger than a block, and at the 2^31 boundary.
std::vector<Read> ReadsFor(uint32_t size) {
    std::vector<Read> reads = {
        {0, 2}, {60, 4}, {0, 64}, {size - 4, 4}, {size - 2, 4}, {size, 4}, {size + 1000, 4},
        {kBlock - 2, 4}, {kBlock - 1, 1}, {kBlock, 8}, {2 * kBlock - 3, 144}, {kBlock - 2, kBlock},
        {1, kBlock + 1}, {0, 3 * kBlock + 17}, {size / 2, 0}, {0x7FFFFFFF, 4}, {0x7FFFFFFF, 0},
        {kTwoGiB - 2, 4}, {kTwoGiB - kBlock, kBlock}, {kTwoGiB - kBlock - 1, 144}, {kTwoGiB, 4},
        {kTwoGiB, 0}, {0xFFFFFFFFu, 4},
        {kBlock + 5, 2},  // a block read before: held in the cache
    };
    // The largest count, where the whole file fits the test's buffer. Only in a 64-bit process: in
    // a 32-bit one a buffer of 4 GiB would wrap the address space, and the kernel refuses such a
    // read (EFAULT) before it looks at the file, where a real caller's buffer always holds count.
    if (size < 4 * kBlock && sizeof(void*) == 8) reads.push_back({0, 0xFFFFFFFFu});
    return reads;
}

// Runs the reads through `source` and through fileio::ReadAt on `fd`, in order, on one source
// object (so that the cache's state carries from read to read), and expects the same answers.
void ExpectTheFilesAnswers(ByteSource& source, int fd, const std::vector<Read>& reads) {
    for (const Read& read : reads) {
        SCOPED_TRACE(testing::Message() << "offset " << read.offset << ", count " << read.count);
        // A read of up to 4 GiB cannot have a buffer of that size; 4 blocks hold any this file yields.
        const uint32_t bufferSize = std::min<uint32_t>(read.count, 4 * kBlock) + 8;
        std::vector<uint8_t> expected(bufferSize, 0xEE);
        std::vector<uint8_t> actual(bufferSize, 0xEE);
        const int32_t expectedResult = fileio::ReadAt(fd, read.offset, expected.data(), read.count);
        ASSERT_LE(expectedResult, static_cast<int32_t>(4 * kBlock));
        EXPECT_EQ(source.ReadAt(read.offset, actual.data(), read.count), expectedResult);
        EXPECT_EQ(actual, expected);
    }
}

class ByteSourceTest : public testing::Test {
protected:
    // A file of `size` bytes holding the pattern, open for reading.
    int PatternFile(uint32_t size) {
        const std::string path = TemporaryPath(".bin");
        if (!builder::WriteFile(path, Pattern(0, size))) return fileio::kNoFile;
        return Opened(path);
    }
    int Opened(const std::string& path) {
        const int fd = fileio::Open(path.c_str());
        if (fd != fileio::kNoFile) descriptors.push_back(fd);
        return fd;
    }
    void TearDown() override {
        for (const int fd : descriptors) fileio::Close(fd);
    }
    std::vector<int> descriptors;
};

TEST_F(ByteSourceTest, EverySourceAnswersAsTheFileDoes) {
    // Ends inside the first block, on a block boundary, and inside a later block.
    for (const uint32_t size : {uint32_t{100}, 2 * kBlock, 3 * kBlock + 7}) {
        SCOPED_TRACE(testing::Message() << "file of " << size << " bytes");
        const int fd = PatternFile(size);
        ASSERT_NE(fd, fileio::kNoFile);
        const std::vector<uint8_t> bytes = Pattern(0, size);
        const std::vector<Read> reads = ReadsFor(size);
        for (const bool lengthAskedFirst : {false, true}) {
            SCOPED_TRACE(lengthAskedFirst ? "length asked first" : "length not asked");
            auto sources = {ReadEachRequest(fd), ReadThroughBlockCache(fd), ReadFromMemory(bytes.data(), bytes.size())};
            for (const auto& source : sources) {
                if (lengthAskedFirst) {
                    EXPECT_EQ(source->Length(), size);
                }
                ExpectTheFilesAnswers(*source, fd, reads);
            }
        }
    }
}

// A sparse file past 2 GiB with the pattern around the boundary: a read that reaches past 2^31
// returns the bytes there, from the cache as from the file, though no block starts there.
TEST_F(ByteSourceTest, TheCacheReadsAcrossTwoGibibytesAsTheFileDoes) {
    const std::string path = TemporaryPath(".bin");
    ASSERT_TRUE(builder::WriteFile(path, Pattern(0, kBlock)));
    const int writable = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writable, 0);
    const uint64_t patterned = kTwoGiB - 2 * kBlock;
    const std::vector<uint8_t> around = Pattern(patterned, 4 * kBlock);
    const bool written = ::pwrite(writable, around.data(), around.size(), static_cast<off_t>(patterned)) ==
                         static_cast<ssize_t>(around.size());
    ::close(writable);
    ASSERT_TRUE(written);
    const int fd = Opened(path);
    ASSERT_NE(fd, fileio::kNoFile);
    const uint32_t size = kTwoGiB + 2 * kBlock;
    for (const bool lengthAskedFirst : {false, true}) {
        SCOPED_TRACE(lengthAskedFirst ? "length asked first" : "length not asked");
        auto cache = ReadThroughBlockCache(fd);
        if (lengthAskedFirst) {
            EXPECT_EQ(cache->Length(), int64_t{size});
        }
        std::vector<Read> reads = ReadsFor(size);
        reads.push_back({kTwoGiB - 100, 200});
        reads.push_back({kTwoGiB - 1, 2});
        ExpectTheFilesAnswers(*cache, fd, reads);
    }
}

// More blocks than the cache holds, read forwards and then back: a block given up for another is
// read again, with the same bytes.
TEST_F(ByteSourceTest, TheCacheAnswersAlikeWhenItGivesUpBlocks) {
    const uint32_t blocks = 2 * kCacheBlocks + 3;
    const int fd = PatternFile(blocks * kBlock);
    ASSERT_NE(fd, fileio::kNoFile);
    std::vector<Read> reads;
    for (uint32_t block = 0; block < blocks; ++block) reads.push_back({block * kBlock + 3, 144});
    for (uint32_t block = blocks; block-- > 0;) reads.push_back({block * kBlock - 1, 4});
    ExpectTheFilesAnswers(*ReadThroughBlockCache(fd), fd, reads);
}

}  // namespace
