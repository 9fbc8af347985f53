// SPDX-License-Identifier: Apache-2.0
// The overlay: data appended after everything the headers describe, such as an installer's
// payload. Worked out from the headers alone; nothing is read from the file.
#pragma once

#include <cstdint>

#include "pe/pe_file.h"

namespace vantor {

struct Overlay {
    uint32_t fileOffset;  // where the overlay begins; the file's size when there is none
    uint32_t size;        // 0 when there is none
};

// The described area ends at the largest end, among those that lie inside the file, of: the
// optional header (its offset and SizeOfOptionalHeader), each section's raw data as the table
// gives it (PointerToRawData and SizeOfRawData), and each data directory but the certificate
// table, whose bytes are the classic part of the file outside the image (its RVA translated
// through the section table, and its size). The overlay is everything after that end.
Overlay FindOverlay(const PeFile& pe);

}  // namespace vantor
