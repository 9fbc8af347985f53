// SPDX-License-Identifier: Apache-2.0
// The tokenizer of export forwarder strings ("NTDLL.RtlAllocateHeap"), read inside the bytes of
// an export directory.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/byte_view.h"

namespace vantor {

// Splits a forwarder string by the rule of strtok with the delimiter set ".": dots at the start
// are skipped, a run of dots separates like one dot, the first token is the DLL part, the second
// the function part, and anything after it is ignored. A string ends at its zero byte or at the
// end of the directory bytes.
//
// Many forwarders may point into one long run of dots or of name characters; scanning that run
// again for each of them would make the work grow with their product. Runs of kLongRun bytes or
// more are therefore found once, at the first split, and crossed in one step.
class ForwarderSplitter {
public:
    explicit ForwarderSplitter(ByteView directory) : bytes_(directory) {}

    struct Parts {
        ByteView dll;       // empty when the string has no first token
        ByteView function;  // empty when it has no second token
    };

    // The parts of the string that starts at pos in the directory bytes.
    Parts Split(uint32_t pos);

    static constexpr uint32_t kLongRun = 256;

private:
    // A zero byte and the end of the bytes both end the string.
    enum class ByteClass { End, Dot, Name };

    struct Run {
        uint32_t start;
        uint32_t end;
    };

    ByteClass ClassAt(uint32_t pos) const;
    uint32_t SkipDots(uint32_t pos);
    // The end of the run of dots or of name characters that pos lies in.
    uint32_t RunEnd(uint32_t pos);
    void IndexLongRuns();

    ByteView bytes_;
    std::vector<Run> longRuns_;  // in increasing order, disjoint
    bool indexed_ = false;
};

}  // namespace vantor
