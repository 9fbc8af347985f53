// SPDX-License-Identifier: Apache-2.0
// The searched bytes come in with one positioned read and are read through a bounded view.
#include "pe/rich_header.h"

#include <algorithm>

#include "pe/byte_view.h"

namespace vantor {

namespace {

constexpr uint32_t kRichMarker = 0x68636952;  // "Rich"
constexpr uint32_t kDansMarker = 0x536E6144;  // "DanS"
constexpr uint32_t kDosStubEnd = 128;
constexpr uint32_t kEntriesOffset = 16;  // "DanS" and three zero dwords come first
// The checksum skips e_lfanew, which the linker fills in after computing it.
constexpr uint32_t kLfanewOffset = 60;
constexpr uint32_t kLfanewSize = 4;

constexpr char kNoHeader[] = "File has no Rich header";
constexpr char kNoHeaderInSearch[] = "File has no Rich header in its first 4096 bytes";
constexpr char kReadFailed[] = "Failed to read the Rich header";
constexpr char kNoDans[] = "Rich header has no DanS marker";
constexpr char kPartialEntry[] = "Rich header ends inside an entry";

uint32_t RotateLeft(uint32_t value, uint32_t count) {
    count &= 31;
    return count == 0 ? value : (value << count) | (value >> (32 - count));
}

// The checksum the linker stores as the key: the header's offset, plus each byte in front of the
// header (e_lfanew excepted) rotated left by its offset, plus each entry's tool identifier
// rotated left by its count, all modulo 2^32.
uint32_t RichChecksum(ByteView front, const std::vector<RichEntry>& entries) {
    uint32_t checksum = front.size;
    for (uint32_t at = 0; at < front.size; ++at) {
        if (at >= kLfanewOffset && at < kLfanewOffset + kLfanewSize) continue;
        checksum += RotateLeft(front.data[at], at);
    }
    for (const RichEntry& entry : entries) {
        const uint32_t tool = uint32_t{entry.productId} << 16 | entry.build;
        checksum += RotateLeft(tool, entry.count);
    }
    return checksum;
}

}  // namespace

bool ReadRichHeader(const PeFile& pe, RichHeader& rich) {
    const uint32_t peOffset = static_cast<uint32_t>(pe.peHeaderOffset);
    const uint32_t searched = std::min({peOffset, pe.fileSize, kRichSearchSize});
    std::vector<uint8_t> bytes(searched);
    if (!pe.ReadAt(0, bytes.data(), searched)) {
        rich.error = kReadFailed;
        rich.errorCode = ErrorCode::kUnreadable;
        return false;
    }
    const ByteView view{bytes.data(), searched};
    uint32_t richOffset = kDosStubEnd;
    while (view.Holds(richOffset, 8) && view.U32At(richOffset) != kRichMarker) richOffset += 4;
    if (!view.Holds(richOffset, 8)) {
        rich.error = peOffset > kRichSearchSize && pe.fileSize > kRichSearchSize ? kNoHeaderInSearch : kNoHeader;
        rich.errorCode = ErrorCode::kAbsent;
        return false;
    }
    rich.key = view.U32At(richOffset + 4);
    // The masked marker and zeros stand in front of the entries; searched backwards from "Rich".
    uint32_t start = richOffset;
    while (start >= kEntriesOffset &&
           !(view.U32At(start - kEntriesOffset) == (kDansMarker ^ rich.key) &&
             view.U32At(start - 12) == rich.key && view.U32At(start - 8) == rich.key && view.U32At(start - 4) == rich.key)) {
        start -= 4;
    }
    if (start < kEntriesOffset) {
        rich.error = kNoDans;
        rich.errorCode = ErrorCode::kMalformed;
        return false;
    }
    rich.fileOffset = start - kEntriesOffset;
    if ((richOffset - start) % 8 != 0) {
        rich.error = kPartialEntry;
        rich.errorCode = ErrorCode::kMalformed;
        return false;
    }
    for (uint32_t at = start; at < richOffset; at += 8) {
        const uint32_t tool = view.U32At(at) ^ rich.key;
        rich.entries.push_back({static_cast<uint16_t>(tool >> 16), static_cast<uint16_t>(tool & 0xFFFF),
                                view.U32At(at + 4) ^ rich.key});
    }
    for (uint32_t at = rich.fileOffset; at < richOffset; ++at) {
        rich.clearBytes += static_cast<char>(view.data[at] ^ static_cast<uint8_t>(rich.key >> (8 * (at % 4))));
    }
    rich.computedChecksum = RichChecksum(view.Take(rich.fileOffset), rich.entries);
    return true;
}

}  // namespace vantor
