// The reports the front end prints from a PeFile's fields after an operation has run.
#pragma once

#include <cstdio>

class PeFile;

void PrintEntryPointReport(const PeFile& pe, std::FILE* out);
void PrintExportReport(const PeFile& pe, std::FILE* out);
