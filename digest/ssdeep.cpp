// SPDX-License-Identifier: Apache-2.0
// ssdeep's context-triggered piecewise hash (Kornblum, "Identifying almost identical files using
// context triggered piecewise hashing", 2006), in one pass over the bytes for every block size at
// once.
//
// A rolling hash over the last 7 bytes picks the points where the input is cut into pieces: a
// block size b cuts after a byte where the rolling hash modulo b is b - 1. Each piece is
// summarised by one base64 character, the low 6 bits of an FNV-style hash of its bytes. The hash
// text is "b:first:second": the pieces of block size b (at most 64 characters, the last standing
// for the whole rest of the input) and those of 2b (at most 32). b is the smallest 3 * 2^n for
// which 64 pieces could span the input, halved while its pieces give fewer than 32 characters.
// Every block size is followed at once instead of hashing again after each halving, which gives
// the same text in one pass.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "digest/similarity_hash.h"

namespace vantor {

namespace {

// The first part holds at most this many characters, the second half of it.
constexpr uint32_t kSignatureLength = 64;
constexpr uint32_t kHalfLength = kSignatureLength / 2;
// Block sizes are 3 * 2^level. Level 30's, 3,221,225,472, is the largest that a uint32_t holds;
// the levels a 32-bit size can choose end at 26 (the chosen one and the one above it).
constexpr uint32_t kMinimumBlockSize = 3;
constexpr uint32_t kLevels = 31;
constexpr uint32_t kWindow = 7;
// The piece hash: FNV-1's multiplication by 0x01000193 from 0x28021967, with the byte XORed in
// after it. Only its low 6 bits are ever printed, and they depend only on the low 6 bits of the
// hash and of the byte (multiplication and XOR carry upwards only), so 6 bits are kept:
// 0x01000193 mod 64 = 19, 0x28021967 mod 64 = 39.
constexpr uint8_t kPieceStart = 0x28021967u % 64;
constexpr uint8_t kPieceFactor = 0x01000193u % 64;
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr char kSizeMismatch[] = "ssdeep was given a different number of bytes than the file holds";

constexpr uint64_t BlockSize(uint32_t level) { return uint64_t{kMinimumBlockSize} << level; }

// The smallest level whose 64 pieces could span `total` bytes.
uint32_t FirstGuess(uint64_t total) {
    uint32_t level = 0;
    while (level + 1 < kLevels && BlockSize(level) * kSignatureLength < total) ++level;
    return level;
}

// Eight 6-bit piece hashes, one per byte of a word, advanced by one input byte each.
// x * 19 = x * 16 + x * 2 + x; of x * 16 and x * 2 only the bits that stay below bit 6 are kept
// (masked inside each byte, so that nothing crosses into the next byte), and the sum, at most
// 48 + 62 + 63, cannot carry out of its byte either.
uint64_t AdvancePieces(uint64_t hashes, uint8_t byte) {
    constexpr uint64_t kEach = 0x0101010101010101u;
    static_assert(kPieceFactor == 16 + 2 + 1, "the multiplication below is by 19");
    const uint64_t product = ((hashes << 4) & (0x30 * kEach)) + ((hashes << 1) & (0x3e * kEach)) + hashes;
    return (product & (0x3f * kEach)) ^ ((byte & 0x3fu) * kEach);
}

}  // namespace

// Per level: the characters of its pieces so far, and two hashes of the current piece. `piece`
// starts again at every cut until the first part is full (the 64th character then stands for the
// rest of the input); `halfPiece` until 31 characters are written, so that the second part (the
// level above the chosen one, cut to 32 characters) ends in the hash of all that follows its 31st.
//
// Levels are kept from `low` to `high` (exclusive): one below `low` can no longer be chosen, and
// every level from `high` up has not cut yet and so is in the state of level `high - 1`. Forking a
// new level when the highest one first cuts, and dropping the lowest when it can no longer be
// chosen, keeps about four levels busy. The levels above the one the declared size chooses, plus
// one for the second part, are never needed.
struct SsdeepHash::State {
    uint64_t declared;
    uint64_t total = 0;
    uint32_t low = 0, high = 1, highest;

    // The rolling hash: the window's bytes, their sum, their sum weighted 7 (newest) down to 1,
    // and a shifted XOR of the bytes in which each byte's bits leave the 32-bit word after 7 more.
    std::array<uint8_t, kWindow> window{};
    uint32_t sum = 0, weighted = 0, shifted = 0;

    // The piece hashes, byte 2 * level: `piece`, byte 2 * level + 1: `halfPiece`, eight to a word
    // so that one AdvancePieces moves four levels.
    std::array<uint64_t, (2 * kLevels + 7) / 8> pieces{};

    struct Level {
        uint32_t length = 0;  // characters written, at most 63 before the last
        char characters[kSignatureLength];
        char last = '\0';      // once 63 are written: the one of the latest cut, which stands for the rest
        char halfLast = '\0';  // once 31 are written: the second part's one of the latest cut
    };
    std::array<Level, kLevels> levels;

    uint32_t Rolling() const { return sum + weighted + shifted; }  // wraps at 2^32

    uint8_t Piece(uint32_t level) const { return PieceByte(2 * level); }
    uint8_t HalfPiece(uint32_t level) const { return PieceByte(2 * level + 1); }
    uint8_t PieceByte(uint32_t index) const { return static_cast<uint8_t>(pieces[index / 8] >> (index % 8 * 8)); }
    void SetPieceByte(uint32_t index, uint8_t value) {
        const uint32_t shift = index % 8 * 8;
        pieces[index / 8] = (pieces[index / 8] & ~(uint64_t{0xff} << shift)) | (uint64_t{value} << shift);
    }

    void Cut(uint32_t level);
    void Feed(const uint8_t* bytes, size_t count);
};

// One cut of `level` after the current byte.
void SsdeepHash::State::Cut(uint32_t level) {
    Level& cut = levels[level];
    if (level + 1 == high && high <= highest) {
        // Its first cut: the level above starts from the state it shares until now.
        levels[high] = cut;
        SetPieceByte(2 * high, Piece(level));
        SetPieceByte(2 * high + 1, HalfPiece(level));
        ++high;
    }
    const char character = kBase64[Piece(level)];
    cut.halfLast = kBase64[HalfPiece(level)];
    if (cut.length < kSignatureLength - 1) {
        cut.characters[cut.length++] = character;
        SetPieceByte(2 * level, kPieceStart);
        if (cut.length < kHalfLength) {
            SetPieceByte(2 * level + 1, kPieceStart);
            cut.halfLast = '\0';
        }
    } else {
        cut.last = character;
    }
    // The lowest level can no longer be chosen once the input is too long for its 64 pieces (the
    // first guess is above it) and the level above it has 32 characters (the halving stops there).
    // The declared size stands for the input's: Finish refuses any other.
    while (high - low > 1 && BlockSize(low) * kSignatureLength < declared && levels[low + 1].length >= kHalfLength) {
        ++low;
    }
}

void SsdeepHash::State::Feed(const uint8_t* bytes, size_t count) {
    // The rolling hash lives in locals here, and the leaving byte is read from the input where it
    // can be: stores of bytes into members would make the compiler reload every member after each
    // byte (a byte store may alias anything).
    uint32_t windowSum = sum, windowWeighted = weighted, windowShifted = shifted;
    for (size_t index = 0; index < count; ++index) {
        const uint8_t byte = bytes[index];
        // The byte leaving the window: 7 before this one, in these bytes or the previous ones.
        const uint8_t old = index >= kWindow ? bytes[index - kWindow] : window[index];
        // uint32_t: each of the three wraps at 2^32, as the hash's definition has it.
        windowWeighted = windowWeighted - windowSum + kWindow * uint32_t{byte};
        windowSum = windowSum + byte - old;
        windowShifted = (windowShifted << 5) ^ byte;

        for (uint32_t word = 2 * low / 8; word <= (2 * high - 1) / 8; ++word) {
            pieces[word] = AdvancePieces(pieces[word], byte);
        }

        // Block size 3 * 2^n cuts where the rolling hash is 3 * 2^n - 1 modulo it: by the Chinese
        // remainder theorem, where it is 2 modulo 3 and its low n bits are all ones. A level cuts
        // only where every level below it cuts.
        const uint32_t rolling = windowSum + windowWeighted + windowShifted;
        const uint32_t lowMask = (uint32_t{1} << low) - 1;
        if ((rolling & lowMask) != lowMask || rolling % 3 != 2) continue;
        for (uint32_t level = low; level < high; ++level) {
            const uint32_t mask = (uint32_t{1} << level) - 1;
            if ((rolling & mask) != mask) break;
            Cut(level);
        }
    }
    sum = windowSum;
    weighted = windowWeighted;
    shifted = windowShifted;
    // The window keeps the last 7 bytes given, oldest first.
    if (count >= kWindow) {
        std::memcpy(window.data(), bytes + count - kWindow, kWindow);
    } else {
        std::memmove(window.data(), window.data() + count, kWindow - count);
        std::memcpy(window.data() + kWindow - count, bytes, count);
    }
}

SsdeepHash::SsdeepHash(uint32_t totalSize) : state_(new State) {
    state_->declared = totalSize;
    state_->highest = std::min(FirstGuess(totalSize) + 1, kLevels - 1);
    state_->pieces.fill(kPieceStart * 0x0101010101010101u);
}

SsdeepHash::~SsdeepHash() = default;

void SsdeepHash::Update(const uint8_t* bytes, size_t count) {
    if (count == 0) return;  // `bytes` may then be null, which no memcpy may be given
    State& state = *state_;
    state.total += count;
    state.Feed(bytes, count);
}

SimilarityHash SsdeepHash::Finish() {
    const State& state = *state_;
    // The levels above the declared size's were not followed.
    if (state.total != state.declared) return {"", kSizeMismatch, ErrorCode::kUnreadable};
    uint32_t level = std::min(FirstGuess(state.total), state.high - 1);
    while (level > state.low && state.levels[level].length < kHalfLength) --level;
    // Whether a piece is still open after the last cut: the input does not end where the rolling
    // hash is 0 (as after seven zero bytes). If it is not, a full part ends in its last cut's
    // character instead.
    const bool open = state.Rolling() != 0;

    const State::Level& first = state.levels[level];
    std::string text = std::to_string(BlockSize(level)) + ':';
    text.append(first.characters, first.length);
    if (open) {
        text += kBase64[state.Piece(level)];
    } else if (first.last != '\0') {
        text += first.last;
    }
    text += ':';
    // A level not kept above the chosen one has not cut: it is in the chosen one's state.
    const uint32_t above = level + 1 < state.high ? level + 1 : level;
    const State::Level& second = state.levels[above];
    text.append(second.characters, std::min(second.length, kHalfLength - 1));
    if (open) {
        text += kBase64[state.HalfPiece(above)];
    } else if (second.halfLast != '\0') {
        text += second.halfLast;
    }
    return {text, "", ErrorCode::kAbsent};
}

}  // namespace vantor
