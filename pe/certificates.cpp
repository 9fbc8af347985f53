// SPDX-License-Identifier: Apache-2.0
// One small positioned read per entry header: the certificates themselves are not needed.
#include "pe/certificates.h"

#include <cstdio>

namespace vantor {

namespace {

constexpr uint32_t kHeaderSize = sizeof(WIN_CERTIFICATE_HEADER);

constexpr char kNoTable[] = "File has no certificate table";
constexpr char kTablePassesEnd[] = "Certificate table passes the end of the file";
constexpr char kEntryPassesTable[] = "Certificate %u passes the end of the certificate table";
constexpr char kEntryTooShort[] = "Certificate %u is shorter than its 8-byte header";

std::string Numbered(const char* format, uint32_t number) {
    char text[96];
    std::snprintf(text, sizeof text, format, number);
    return text;
}

}  // namespace

// An absent directory reads as all zeros and so takes the same kAbsent path as an empty one; the
// address is used as a file offset as it stands, with no section translation.
bool ReadCertificateTable(const PeFile& pe, CertificateTable& table) {
    const IMAGE_DATA_DIRECTORY directory = pe.GetDataDirectory(kSecurityDirectoryEntry).value_or(IMAGE_DATA_DIRECTORY{});
    if (directory.VirtualAddress == 0 || directory.Size == 0) {
        table.error = kNoTable;
        table.errorCode = ErrorCode::kAbsent;
        return false;
    }
    table.fileOffset = directory.VirtualAddress;
    table.size = directory.Size;
    if (!pe.FileHolds(table.fileOffset, table.size)) {
        table.error = kTablePassesEnd;
        table.errorCode = ErrorCode::kOutsideFile;
        return false;
    }
    // Positions within the table; the table lies inside the file, so none of them wraps.
    uint32_t position = 0;
    while (position < table.size) {
        // Entries are numbered from 1, and the cap is tested before the read, so a 65th entry sets
        // capped while the first 64 stay listed and the call still succeeds.
        const uint32_t number = static_cast<uint32_t>(table.certificates.size()) + 1;
        if (number > kMaximumCertificates) {
            table.capped = true;
            break;
        }
        WIN_CERTIFICATE_HEADER header;
        // The header must fit in what remains of the table before it is read; the remainder cannot
        // wrap, since position stays below size.
        if (table.size - position < kHeaderSize || !pe.ReadAt(table.fileOffset + position, &header, kHeaderSize)) {
            table.error = Numbered(kEntryPassesTable, number);
            table.errorCode = ErrorCode::kMalformed;
            return false;
        }
        // A length below 8 could not even hold the header.
        if (header.dwLength < kHeaderSize) {
            table.error = Numbered(kEntryTooShort, number);
            table.errorCode = ErrorCode::kMalformed;
            return false;
        }
        if (header.dwLength > table.size - position) {
            table.error = Numbered(kEntryPassesTable, number);
            table.errorCode = ErrorCode::kMalformed;
            return false;
        }
        table.certificates.push_back(header);
        table.fileOffsets.push_back(table.fileOffset + position);
        // Entries start on 8-byte boundaries; the padding may be left out after the last one.
        const uint32_t padded = (header.dwLength + 7u) & ~7u;
        if (padded >= table.size - position) break;
        position += padded;
    }
    return true;
}

}  // namespace vantor
