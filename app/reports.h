// SPDX-License-Identifier: Apache-2.0
// The reports the front end prints from a PeFile's fields after an operation has run.
#pragma once

#include <cstdio>

namespace vantor {

class PeFile;

void PrintEntryPointReport(const PeFile& pe, std::FILE* out);

// The verdict of the validator. A failed check ends the output right after the error text.
void PrintValidVerdict(const PeFile& pe, std::FILE* out);
void PrintNotValidVerdict(const PeFile& pe, std::FILE* out);

void PrintImportReport(const PeFile& pe, std::FILE* out);
void PrintExportReport(const PeFile& pe, std::FILE* out);

}  // namespace vantor
