// SPDX-License-Identifier: Apache-2.0
// A window over the file for readers that walk many small records close to each other (a
// relocation block's entries, an exception table's records, unwind information in address
// order): one positioned read fills the window, and the records inside it are copied from there.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_file.h"

namespace vantor {

class FileWindow {
public:
    // 64 KiB, the block of the batch's cache: a window costs at most one cache block's read.
    static constexpr uint32_t kSize = 64 * 1024;

    explicit FileWindow(const PeFile& pe) : pe_(pe) {}

    // Copies the count bytes at a file offset into buffer; false when the file does not hold
    // them all or the read fails. A request outside the window moves the window to its offset.
    bool Read(uint32_t offset, void* buffer, uint32_t count);

private:
    const PeFile& pe_;
    std::vector<uint8_t> bytes_;
    uint32_t start_ = 0;
};

}  // namespace vantor
