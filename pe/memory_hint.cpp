// SPDX-License-Identifier: Apache-2.0
#include "pe/memory_hint.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace vantor {

// Rounds the start up and the end down to the page size, so madvise covers only whole pages. For
// example, with 4096-byte pages, 0x300000 bytes at 0x1010 advise 0x2000 to 0x301000. The result is
// ignored.
void PreferHugePages(const void* storage, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t{2} << 20;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (bytes < kHugePage || pageSize <= 0) return;
    const uintptr_t mask = static_cast<uintptr_t>(pageSize) - 1;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(storage) + mask) & ~mask;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(storage) + bytes) & ~mask;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // the pages wholly inside
#else
    (void)storage;
    (void)bytes;
#endif
}

}  // namespace vantor
