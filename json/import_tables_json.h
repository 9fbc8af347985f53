// SPDX-License-Identifier: Apache-2.0
// The members of the vantor-json object about what an image imports beyond the import directory:
// delay_imports, bound_imports and imphash.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// One imported function, by name with its hint or by ordinal, as `imports` and `delay_imports`
// show it: an empty name marks an import by ordinal.
void WriteImportedFunction(const ImportedFunction& function, ObjectWriter& record);

void WriteDelayImports(const PeFile& pe, ObjectWriter& member);
void WriteBoundImports(const PeFile& pe, ObjectWriter& member);
// The import hash of the import directory as LoadImports reads it.
void WriteImportHash(PeFile& pe, ObjectWriter& member);

}  // namespace vantor
