// SPDX-License-Identifier: Apache-2.0
#include "pe/base_relocations.h"

#include <algorithm>
#include <vector>

#include "pe/byte_view.h"
#include "pe/file_window.h"
#include "pe/message_text.h"

namespace vantor {

namespace {

constexpr char kNoDirectory[] = "File has no base relocation directory";
constexpr char kDirectoryNotInFile[] = "Base relocation directory at file offset 0x%X is not in the file";
constexpr char kBlockTooSmall[] = "Relocation block %u at offset 0x%X of the directory: its size %u is below its 8-byte header";
constexpr char kBlockOdd[] = "Relocation block %u at offset 0x%X of the directory: its size %u is odd";
constexpr char kBlockPassesDirectory[] = "Relocation block %u at offset 0x%X of the directory runs past the directory's end at 0x%X";
constexpr char kBlockPassesFile[] = "Relocation block %u at offset 0x%X of the directory passes the end of the file";
constexpr char kBlockUnreadable[] = "Relocation block %u at offset 0x%X of the directory cannot be read";

constexpr uint32_t kHeaderSize = sizeof(IMAGE_BASE_RELOCATION);
constexpr uint32_t kEntrySize = 2;
constexpr uint32_t kPageShift = 12;
// A page number has 32 - 12 bits: one bit each marks the pages seen, in 128 KiB.
constexpr uint32_t kPageNumbers = uint32_t{1} << (32 - kPageShift);
// The entries of a block are read in pieces of this many bytes.
constexpr uint32_t kEntryPiece = 4096;

// Stops the walk at a block: the counts keep the blocks before it, and the directory is read.
bool Stop(BaseRelocations& relocations, ErrorCode code, std::string text) {
    relocations.Fail(code, std::move(text));
    return true;
}

}  // namespace

bool ReadBaseRelocations(const PeFile& pe, BaseRelocations& relocations) {
    if (!LocateDirectoryPart(pe, kBaseRelocationDirectoryEntry, kNoDirectory, relocations)) return false;
    if (relocations.size != 0 && relocations.fileOffset >= pe.fileSize) {
        return relocations.Fail(ErrorCode::kOutsideFile, MessageText(kDirectoryNotInFile, relocations.fileOffset));
    }

    FileWindow window(pe);
    std::vector<bool> pagesSeen(kPageNumbers);
    uint8_t entries[kEntryPiece];
    // Positions within the directory; each block moves on by at least its 8-byte header, so the
    // walk ends within Size / 8 blocks.
    uint32_t position = 0;
    while (position < relocations.size) {
        const uint32_t number = relocations.blockCount + 1;
        const uint32_t remaining = relocations.size - position;
        if (remaining < kHeaderSize) {
            return Stop(relocations, ErrorCode::kMalformed,
                        MessageText(kBlockPassesDirectory, number, position, relocations.size));
        }
        // The directory starts inside the file; a block's offset that wraps lies past its end.
        const uint32_t blockOffset = relocations.fileOffset + position;
        if (blockOffset < relocations.fileOffset || !pe.FileHolds(blockOffset, kHeaderSize)) {
            return Stop(relocations, ErrorCode::kOutsideFile, MessageText(kBlockPassesFile, number, position));
        }
        uint8_t headerBytes[kHeaderSize];
        if (!window.Read(blockOffset, headerBytes, kHeaderSize)) {
            return Stop(relocations, ErrorCode::kUnreadable, MessageText(kBlockUnreadable, number, position));
        }
        const ByteView header{headerBytes, kHeaderSize};
        const uint32_t pageRva = header.U32At(0);
        const uint32_t blockSize = header.U32At(4);
        if (blockSize < kHeaderSize) {
            return Stop(relocations, ErrorCode::kMalformed, MessageText(kBlockTooSmall, number, position, blockSize));
        }
        if (blockSize % kEntrySize != 0) {
            return Stop(relocations, ErrorCode::kMalformed, MessageText(kBlockOdd, number, position, blockSize));
        }
        if (blockSize > remaining) {
            return Stop(relocations, ErrorCode::kMalformed,
                        MessageText(kBlockPassesDirectory, number, position, relocations.size));
        }
        if (!pe.FileHolds(blockOffset, blockSize)) {
            return Stop(relocations, ErrorCode::kOutsideFile, MessageText(kBlockPassesFile, number, position));
        }
        // The block lies in the file: none of the offsets below wraps.
        std::array<uint32_t, kRelocationTypes> blockTypes = {};
        for (uint32_t done = kHeaderSize; done < blockSize;) {
            const uint32_t piece = std::min(blockSize - done, kEntryPiece);
            if (!window.Read(blockOffset + done, entries, piece)) {
                return Stop(relocations, ErrorCode::kUnreadable, MessageText(kBlockUnreadable, number, position));
            }
            const ByteView view{entries, piece};
            for (uint32_t at = 0; at < piece; at += kEntrySize) ++blockTypes[view.U16At(at) >> kPageShift];
            done += piece;
        }
        // Counted once the block is whole: a block that stops the walk counts for nothing.
        for (uint32_t type = 0; type < kRelocationTypes; ++type) relocations.entriesByType[type] += blockTypes[type];
        relocations.entryCount += (blockSize - kHeaderSize) / kEntrySize;
        ++relocations.blockCount;
        const uint32_t page = pageRva >> kPageShift;
        if (!pagesSeen[page]) {
            pagesSeen[page] = true;
            ++relocations.pageCount;
        }
        position += blockSize;
    }
    return true;
}

}  // namespace vantor
