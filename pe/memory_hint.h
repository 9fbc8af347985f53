// SPDX-License-Identifier: Apache-2.0
// A hint to the system about memory the image model fills: nothing depends on its being granted.
#pragma once

#include <cstddef>

namespace vantor {

// Asks for huge pages behind a large block that is about to be written once from end to end, so
// that filling it costs a few page faults instead of one per 4 KiB. Does nothing where the system
// has no such hint, or for a block smaller than one huge page.
void PreferHugePages(const void* storage, size_t bytes);

}  // namespace vantor
