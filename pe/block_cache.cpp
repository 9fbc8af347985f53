// SPDX-License-Identifier: Apache-2.0
// A file read through a small cache of aligned blocks. The image model reads many small fields
// (a thunk, a hint, a name) close to each other; one read per block instead of one per field
// brings a real image down to a few reads. Each answer is the one fileio::ReadAt would give on the
// same file: the bytes are the file's, a read stops at the end of the file, an offset of 2^31 or
// more is no seek position, and a block that cannot be read fails the request that needs it.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "pe/byte_source.h"

namespace vantor {

namespace {

class BlockCachedSource final : public ByteSource {
public:
    explicit BlockCachedSource(int fd) : fd_(fd) {}

    int64_t Length() override {
        length_ = fileio::Length(fd_);
        return length_;
    }

    int32_t ReadAt(uint32_t offset, void* buffer, uint32_t count) override {
        if (offset > INT32_MAX) return fileio::kSeekFailed;
        // No block starts at 2^31 or beyond, where the file layer cannot seek; a request that
        // reaches there, or that no block can hold, is the file's to answer.
        if (count > kCacheBlockSize || uint64_t{offset} + count > uint64_t{INT32_MAX} + 1)
            return fileio::ReadAt(fd_, offset, buffer, count);
        auto* out = static_cast<uint8_t*>(buffer);
        uint32_t done = 0;
        while (done < count) {
            const uint32_t position = offset + done;  // below 2^31, tested above
            const Block* block = Fetch(position - position % kCacheBlockSize);
            if (block == nullptr) return fileio::kReadFailed;
            const uint32_t within = position - block->start;
            if (within >= block->filled) break;  // the end of the file
            const uint32_t taken = std::min(count - done, block->filled - within);
            std::memcpy(out + done, block->bytes.get() + within, taken);
            done += taken;
            if (block->filled < kCacheBlockSize) break;  // the file ends in this block
        }
        return static_cast<int32_t>(done);
    }

private:
    struct Block {
        uint32_t start = 0;
        uint32_t filled = 0;  // bytes read: fewer than a block only where the file ends
        uint64_t lastUse = 0;  // 0: the slot holds no block
        std::unique_ptr<uint8_t[]> bytes;
    };

    // The block that starts at `start`, read now unless it is held; nullptr when the read fails.
    const Block* Fetch(uint32_t start) {
        ++uses_;
        // An empty slot (last used at 0) first, else the one used longest ago.
        Block* slot = &blocks_[0];
        for (Block& block : blocks_) {
            if (block.lastUse != 0 && block.start == start) {
                block.lastUse = uses_;
                return &block;
            }
            if (block.lastUse < slot->lastUse) slot = &block;
        }
        if (!slot->bytes) slot->bytes.reset(new uint8_t[kCacheBlockSize]);
        // Once the length is known, a block is read up to the end of the file and no further, so
        // that filling it takes one system call and a block past the end takes none.
        uint32_t wanted = kCacheBlockSize;
        if (length_ >= 0) wanted = static_cast<uint32_t>(std::clamp<int64_t>(length_ - start, 0, kCacheBlockSize));
        const int32_t got = wanted == 0 ? 0 : fileio::ReadAt(fd_, start, slot->bytes.get(), wanted);
        if (got < 0) {
            slot->lastUse = 0;  // nothing of a failed read is kept
            return nullptr;
        }
        slot->start = start;
        slot->filled = static_cast<uint32_t>(got);
        slot->lastUse = uses_;
        return slot;
    }

    int fd_;
    int64_t length_ = -1;  // unknown until asked
    uint64_t uses_ = 0;
    std::array<Block, kCacheBlocks> blocks_;
};

}  // namespace

std::unique_ptr<ByteSource> ReadThroughBlockCache(int fd) { return std::make_unique<BlockCachedSource>(fd); }

}  // namespace vantor
