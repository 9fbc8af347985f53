// SPDX-License-Identifier: Apache-2.0
// The vantor-json members of the data directories that the loader reads before the entry point
// runs: the TLS directory, the load configuration, the base relocations and the exception table.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// The writers of the four groups, rows of the question table (json/json_report.cpp): each writes
// its group's facts, or `error` and `code` when the group cannot be read.
void WriteTls(const PeFile& pe, ObjectWriter& member);
void WriteLoadConfig(const PeFile& pe, ObjectWriter& member);
void WriteRelocations(const PeFile& pe, ObjectWriter& member);
void WriteExceptions(const PeFile& pe, ObjectWriter& member);

}  // namespace vantor
