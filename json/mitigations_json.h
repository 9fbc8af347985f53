// SPDX-License-Identifier: Apache-2.0
// The vantor-json member `mitigations`: the defences the image was built with, each with its
// verdict and the fields it was decided from.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// The row of the question table: one member per mitigation, each `enabled` and `read_from`, or
// `error` and `code` when a part that its verdict depends on cannot be read.
void WriteMitigations(const PeFile& pe, ObjectWriter& member);

}  // namespace vantor
