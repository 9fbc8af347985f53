// SPDX-License-Identifier: Apache-2.0
// The two plain sources: the file one read per request, and bytes in memory.
#include "pe/byte_source.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantor {

namespace {

class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    int64_t Length() override { return fileio::Length(fd_); }
    int32_t ReadAt(uint32_t offset, void* buffer, uint32_t count) override {
        return fileio::ReadAt(fd_, offset, buffer, count);
    }

private:
    int fd_;
};

class MemorySource final : public ByteSource {
public:
    MemorySource(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    // A size beyond what int64_t holds cannot occur in memory; it is the largest length all the same.
    int64_t Length() override { return static_cast<int64_t>(std::min<uint64_t>(size_, INT64_MAX)); }

    int32_t ReadAt(uint32_t offset, void* buffer, uint32_t count) override {
        // The same limits as a file's positioned read: no seek position at 2^31 or beyond, and
        // no more than INT32_MAX bytes in one read.
        if (offset > INT32_MAX) return fileio::kSeekFailed;
        if (offset >= size_) return 0;
        const size_t available = size_ - offset;
        const auto got = static_cast<uint32_t>(std::min<size_t>({count, INT32_MAX, available}));
        if (got != 0) std::memcpy(buffer, bytes_ + offset, got);
        return static_cast<int32_t>(got);
    }

private:
    const uint8_t* bytes_;
    size_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> ReadEachRequest(int fd) { return std::make_unique<FileSource>(fd); }

std::unique_ptr<ByteSource> ReadFromMemory(const uint8_t* bytes, size_t size) {
    return std::make_unique<MemorySource>(bytes, size);
}

}  // namespace vantor
