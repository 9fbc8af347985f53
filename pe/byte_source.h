// SPDX-License-Identifier: Apache-2.0
// Where an image's bytes come from, in the manner of Go's io.ReaderAt: the image model asks for
// bytes at an offset and does not care whether they come from the file one read per field, from
// the file through a block cache, or from memory. Every source answers each read exactly as
// fileio::ReadAt answers it on a file of the same bytes, so the answers about an image do not
// depend on the source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "pe/file_io.h"

namespace vantor {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // The length in bytes, or -1 when it cannot be queried.
    virtual int64_t Length() = 0;

    // Up to count bytes at offset, with fileio::ReadAt's results: the number read (fewer at the
    // end), fileio::kSeekFailed for an offset of 2^31 or more whatever the count, or
    // fileio::kReadFailed.
    virtual int32_t ReadAt(uint32_t offset, void* buffer, uint32_t count) = 0;
};

// An open file read with one positioned read per request: the pattern the console tool keeps.
// The descriptor stays its owner's.
std::unique_ptr<ByteSource> ReadEachRequest(int fd);

// An open file read in aligned blocks of kCacheBlockSize bytes, of which the kCacheBlocks used
// last are kept: the few reads a batch wants per file. A request larger than a block, or one that
// reaches past 2^31, is read from the file as it stands. The descriptor stays its owner's. The
// cache holds what it read: a file that changes while it is examined may answer differently from
// the per-request source.
constexpr uint32_t kCacheBlockSize = 64 * 1024;
constexpr size_t kCacheBlocks = 16;
std::unique_ptr<ByteSource> ReadThroughBlockCache(int fd);

// Bytes in memory, answered as a file of those bytes would answer; they must outlive the source.
std::unique_ptr<ByteSource> ReadFromMemory(const uint8_t* bytes, size_t size);

}  // namespace vantor
