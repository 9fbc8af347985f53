// SPDX-License-Identifier: Apache-2.0
// Virtual addresses, as the directories that hold pointers (TLS, load configuration) store them:
// the image base plus an RVA, for the image mapped at its preferred base.
#pragma once

#include <cstdint>
#include <optional>

#include "pe/pe_file.h"

namespace vantor {

// The RVA that a virtual address stands for: the address less the image base. None for an
// address below the image base or 4 GiB or more above it, which no RVA reaches.
inline std::optional<uint32_t> RvaOfVirtualAddress(const PeFile& pe, uint64_t virtualAddress) {
    const uint64_t imageBase = pe.GetImageBase();
    if (virtualAddress < imageBase || virtualAddress - imageBase > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(virtualAddress - imageBase);
}

}  // namespace vantor
