// SPDX-License-Identifier: Apache-2.0
#include "pe/forwarder_splitter.h"

#include <algorithm>
#include <iterator>

namespace vantor {

// Each token is found by skipping a run of dots and then crossing a run of name characters; a
// missing token leaves its part empty. For example, "..A..B.C" gives dll "A" and function "B".
ForwarderSplitter::Parts ForwarderSplitter::Split(uint32_t pos) {
    Parts parts = {bytes_.Take(0), bytes_.Take(0)};
    const uint32_t dllStart = SkipDots(pos);
    if (ClassAt(dllStart) != ByteClass::Name) return parts;
    const uint32_t dllEnd = RunEnd(dllStart);
    parts.dll = bytes_.From(dllStart).Take(dllEnd - dllStart);
    const uint32_t functionStart = SkipDots(dllEnd);
    if (ClassAt(functionStart) != ByteClass::Name) return parts;
    const uint32_t functionEnd = RunEnd(functionStart);
    parts.function = bytes_.From(functionStart).Take(functionEnd - functionStart);
    return parts;
}

ForwarderSplitter::ByteClass ForwarderSplitter::ClassAt(uint32_t pos) const {
    const uint8_t byte = bytes_.U8At(pos);
    if (byte == 0) return ByteClass::End;
    return byte == '.' ? ByteClass::Dot : ByteClass::Name;
}

uint32_t ForwarderSplitter::SkipDots(uint32_t pos) { return ClassAt(pos) == ByteClass::Dot ? RunEnd(pos) : pos; }

uint32_t ForwarderSplitter::RunEnd(uint32_t pos) {
    if (!indexed_) IndexLongRuns();
    // Finds the last long run that starts at or before pos; pos lies in it only when it is below
    // that run's end.
    const auto next = std::upper_bound(longRuns_.begin(), longRuns_.end(), pos,
                                       [](uint32_t p, const Run& run) { return p < run.start; });
    if (next != longRuns_.begin() && pos < std::prev(next)->end) return std::prev(next)->end;
    // Not in a long run: fewer than kLongRun steps.
    const ByteClass runClass = ClassAt(pos);
    uint32_t end = pos + 1;
    while (ClassAt(end) == runClass) ++end;
    return end;
}

void ForwarderSplitter::IndexLongRuns() {
    // Set first, so the index is built once per splitter, at the first RunEnd call.
    indexed_ = true;
    uint32_t start = 0;
    while (start < bytes_.size) {
        const ByteClass runClass = ClassAt(start);
        uint32_t end = start + 1;
        while (end < bytes_.size && ClassAt(end) == runClass) ++end;
        // Runs of zero bytes are not indexed, since RunEnd is only asked at dots and name
        // characters. Runs are pushed in scan order, which keeps longRuns_ sorted for upper_bound.
        // For example, 300 dots at 10 give the run {10, 310}.
        if (runClass != ByteClass::End && end - start >= kLongRun) longRuns_.push_back({start, end});
        start = end;
    }
}

}  // namespace vantor
