// SPDX-License-Identifier: Apache-2.0
// Loads a built image into a PeFile through a temporary file, as the program would.
#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_file.h"

namespace testing_support {

bool LoadImage(vantor::PeFile& pe, const std::vector<uint8_t>& image);

}  // namespace testing_support
