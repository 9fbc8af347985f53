// SPDX-License-Identifier: Apache-2.0
// The vantor-json member `anomalies`: every loader rule the image breaks and the findings of
// triage, each with its code, text and place.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// Makes the overlay's search for an appended image part of the file's one scan: called, when
// `anomalies` is asked, before any question is answered.
void JoinAnomaliesToScan(const PeFile& pe);

// The row of the question table: `findings`, and `capped` when the list stops early; or `error`
// and `code` alone when the file's bytes cannot be read.
void WriteAnomalies(PeFile& pe, ObjectWriter& member);

}  // namespace vantor
