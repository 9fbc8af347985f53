// SPDX-License-Identifier: Apache-2.0
// The vantor-json member `hashes`: digests and similarity hashes of the whole file, digests of
// each section's raw data.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// Makes the hashes part of the file's one scan (json/image_facts_json.h): called, when `hashes`
// is asked, before any question is answered; a run that does not ask pays nothing for them.
void JoinHashesToScan(const PeFile& pe);

// The row of the question table: the hashes, or `error` and `code` alone when the file's bytes
// cannot be read.
void WriteHashes(const PeFile& pe, ObjectWriter& member);

}  // namespace vantor
