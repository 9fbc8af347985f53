// SPDX-License-Identifier: Apache-2.0
#include "pe/file_window.h"

#include <algorithm>
#include <cstring>

#include "pe/byte_view.h"

namespace vantor {

// Requests larger than the window are read straight from the file, leaving the window as it was;
// smaller ones are copied from the window, which is refilled first whenever it does not hold them.
bool FileWindow::Read(uint32_t offset, void* buffer, uint32_t count) {
    if (!pe_.FileHolds(offset, count)) return false;
    if (count == 0) return true;
    if (count > kSize) return pe_.ReadAt(offset, buffer, count);
    const ByteView window{bytes_.data(), static_cast<uint32_t>(bytes_.size())};
    // For example, with a 65,536-byte window at 0, 10 bytes at 65,530 run past it, so the window
    // moves to 65,530.
    if (offset < start_ || !window.Holds(offset - start_, count)) {
        // The file holds the request, so the window covers it whole.
        bytes_.resize(std::min(kSize, pe_.fileSize - offset));
        start_ = offset;
        if (!pe_.ReadAt(start_, bytes_.data(), static_cast<uint32_t>(bytes_.size()))) {
            // Emptied so that no later request is served from bytes that were never read at the
            // new start.
            bytes_.clear();
            return false;
        }
    }
    std::memcpy(buffer, bytes_.data() + (offset - start_), count);
    return true;
}

}  // namespace vantor
