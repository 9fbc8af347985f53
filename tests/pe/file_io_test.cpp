// SPDX-License-Identifier: Apache-2.0
// The positioned read under every reader: what it returns at each offset and count, and that it
// tells an offset that is no seek position from a short read.
#include "pe/file_io.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder/image_builder.h"
#include "tests/support/run_tool.h"

namespace {

using namespace vantor;

using testing_support::TemporaryPath;
using vantor::builder::WriteFile;

// A 100-byte file whose byte i holds i + 1, so that no byte read is zero.
class ReadAtTest : public testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> bytes(kFileSize);
        for (uint32_t i = 0; i < kFileSize; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
        const std::string path = TemporaryPath(".bin");
        ASSERT_TRUE(WriteFile(path, bytes));
        fd = fileio::Open(path.c_str());
        ASSERT_NE(fd, fileio::kNoFile);
    }
    void TearDown() override {
        if (fd != fileio::kNoFile) fileio::Close(fd);
    }

    static constexpr uint32_t kFileSize = 100;
    int fd = fileio::kNoFile;
};

TEST_F(ReadAtTest, ReturnsTheBytesAtTheOffsetOrTellsWhyNot) {
    struct Case {
        uint32_t offset;
        uint32_t count;
        int32_t result;
    } cases[] = {
        {0, 4, 4},                          // the start
        {96, 4, 4},                         // the last bytes
        {98, 4, 2},                         // cut short by the end of the file
        {100, 4, 0},                        // at the end
        {1000, 4, 0},                       // beyond it
        {0x7FFFFFFF, 4, 0},                 // the last seek position
        {0x80000000u, 4, fileio::kSeekFailed},  // a negative signed 32-bit position
        {0x80000000u, 0, fileio::kSeekFailed},  // even when nothing is to be read
        {0xFFFFFFFFu, 4, fileio::kSeekFailed},
        {50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", count " << c.count);
        std::vector<uint8_t> buffer(8, 0);
        EXPECT_EQ(fileio::ReadAt(fd, c.offset, buffer.data(), c.count), c.result);
        // The bytes read are those of the file at the offset; the rest of the buffer is untouched.
        std::vector<uint8_t> expected(8, 0);
        for (int32_t i = 0; i < c.result; ++i) expected[i] = static_cast<uint8_t>(c.offset + i + 1);
        EXPECT_EQ(buffer, expected);
    }
}

// Each read stands on its own: no read depends on where an earlier one left off.
TEST_F(ReadAtTest, ReadsDoNotDependOnEachOther) {
    uint8_t first[2] = {};
    uint8_t second[2] = {};
    ASSERT_EQ(fileio::ReadAt(fd, 10, first, 2), 2);
    ASSERT_EQ(fileio::ReadAt(fd, 10, second, 2), 2);
    EXPECT_EQ(first[0], 11);
    EXPECT_EQ(second[0], 11);
    EXPECT_EQ(second[1], 12);
}

}  // namespace
