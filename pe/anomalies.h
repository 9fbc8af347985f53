// SPDX-License-Identifier: Apache-2.0
// The anomalies of an image: every loader rule it breaks (not only the first, which is the
// validator's verdict) and the findings that triage looks for, each with a stable code, a short
// text and where it lies.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "pe/content_scan.h"
#include "pe/pe_file.h"

namespace vantor {

struct Anomaly {
    const char* code;  // stable, snake_case (the table in doc/vantor-json.md)
    std::string text;
    enum class Where { kFileOffset, kRva } where;
    uint32_t at;
};

// A real image has a handful of findings; one per section of 65,535 sections for each of several
// codes would fill megabytes of the line. The list stops at this many and says so.
constexpr size_t kMaximumAnomalies = 4096;

// An executable section whose bytes have more entropy than this holds compressed or encrypted
// code: compiled code has 5.5 to 6.8 bits per byte.
constexpr double kPackedEntropy = 7.2;

// "MZ" positions in the overlay whose header is checked for a PE header after the scan, each
// with a read of its own: an appended image starts its overlay or lies near its start, and random
// data holds "MZ" once every 64 KiB, so the first 16 cover about 1 MiB of it.
constexpr size_t kOverlayHeaderCandidates = 16;

// Gathers the "MZ" positions of the overlay during the file's one scan.
class OverlayHeaderConsumer : public ContentConsumer {
public:
    explicit OverlayHeaderConsumer(const PeFile& pe);
    void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) override;
    const std::vector<uint32_t>& Candidates() const { return candidates_; }

private:
    uint32_t overlayStart_;
    bool previousWasM_ = false;  // the chunk before ended with an 'M' in the overlay
    std::vector<uint32_t> candidates_;
};

struct Anomalies {
    std::vector<Anomaly> findings;  // the loader's rules in their order, then triage's findings
    bool capped = false;            // more than kMaximumAnomalies
};

// Lists the image's anomalies, from its headers, its import directory (read anew), the scan's
// entropies and checksum and the overlay's candidates. `now` decides which time stamps lie in the
// future.
void FindAnomalies(PeFile& pe, const ContentScan& scan, const OverlayHeaderConsumer& overlay, std::time_t now,
                   Anomalies& anomalies);

}  // namespace vantor
