// SPDX-License-Identifier: Apache-2.0
// The facts that need the file's bytes themselves rather than its tables, all gathered in one pass
// that reads every byte of the file once, in large positioned reads: the image checksum and the
// entropy of each section's raw data. Each fact is a ContentConsumer that the pass hands every
// chunk to, in file order; a new fact of the same kind is one more consumer, not one more read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_file.h"

namespace vantor {

// Takes the file's bytes as the pass reads them: `Consume` is called for consecutive chunks that
// together cover the file from offset 0 to its end, each once, then `Finish` once.
class ContentConsumer {
public:
    virtual ~ContentConsumer() = default;
    virtual void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) = 0;
    virtual void Finish() {}
};

struct ContentScan {
    // The optional header's CheckSum as the loader's checksum routine computes it: the 16-bit
    // one's-complement sum of the file's little-endian words (a last odd byte is a word of its
    // own), with the four bytes of the CheckSum field counted as zero, folded to 16 bits, plus
    // the file's length.
    uint32_t computedChecksum = 0;
    // One value per entry of the section table, in table order: the Shannon entropy, in bits per
    // byte (0 to 8) rounded to six decimal places, of the bytes from PointerToRawData to
    // PointerToRawData + SizeOfRawData that lie in the file; 0 when none do.
    std::vector<double> sectionEntropy;
    std::string error;  // why the scan failed
    ErrorCode errorCode = ErrorCode::kMalformed;
};

// Scans a loaded file; false, with the reason in scan.error, when a read fails. `more` are
// further consumers fed by the same pass.
bool ScanContent(const PeFile& pe, ContentScan& scan, const std::vector<ContentConsumer*>& more = {});

}  // namespace vantor
