// SPDX-License-Identifier: Apache-2.0
// The attribute certificate table (data directory 4), the Authenticode signature's home. Its
// "RVA" is a file offset: the table is not mapped. Only the table's layout is read; nothing is
// verified.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/error_code.h"
#include "pe/pe_file.h"

namespace vantor {

// The fixed start of each entry, WIN_CERTIFICATE; bCertificate follows.
struct WIN_CERTIFICATE_HEADER {
    uint32_t dwLength;  // of the entry, this header included
    uint16_t wRevision;
    uint16_t wCertificateType;
};
static_assert(sizeof(WIN_CERTIFICATE_HEADER) == 8, "WIN_CERTIFICATE's header is 8 bytes");

struct CertificateTable {
    std::string error;  // why the table cannot be read; the fields below are then unset
    ErrorCode errorCode = ErrorCode::kMalformed;
    uint32_t fileOffset = 0;
    uint32_t size = 0;
    std::vector<WIN_CERTIFICATE_HEADER> certificates;  // in table order
    std::vector<uint32_t> fileOffsets;                  // of each entry's header, in table order
    bool capped = false;  // the table holds more than kMaximumCertificates entries
};

// A signed image carries one entry (further signatures nest inside it); a table of more than 64
// entries is listed up to that many, and says so.
constexpr uint32_t kMaximumCertificates = 64;

// Walks the entries from the table's start: each begins at the previous one's start plus its
// length rounded up to 8 bytes, until the table ends. On failure the entries before the one that
// failed stay listed.
bool ReadCertificateTable(const PeFile& pe, CertificateTable& table);

}  // namespace vantor
