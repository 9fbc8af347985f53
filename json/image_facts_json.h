// SPDX-License-Identifier: Apache-2.0
// The vantor-json members that say what kind of image a file is: headers, sections, overlay,
// debug directory, certificate table and Rich header.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// Writes the six members, each an object of its group's facts or of `error` alone when the group
// cannot be read. The checksum and the entropies come from one scan of the file.
void WriteImageFacts(const PeFile& pe, ObjectWriter& object);

}  // namespace vantor
