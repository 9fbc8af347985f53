// SPDX-License-Identifier: Apache-2.0
// The `signatures` member of vantor-json: the image's own digest (authentihash) and every
// signature of its certificate table, with the checks of each.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// Reads the file's signatures and hands the authentihash to the file's content scan, before the
// first question is written (json/image_facts_json.h): the digest each signature names is
// computed in the same pass as the checksum and the entropies.
void StartSignatures(const PeFile& pe);

// The row of the question table; StartSignatures has run for the file.
void WriteSignatures(const PeFile& pe, ObjectWriter& member);

}  // namespace vantor
