#include "app/reports.h"

#include <cstdint>

#include "pe/pe_file.h"

// Numbers are printed as the signed 32-bit values the format's fields read as: 2^31 and above
// come out negative.
void PrintEntryPointReport(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nFile offset of entry point: %d", static_cast<int32_t>(pe.GetEntryPointFileOffset()));
}

void PrintValidVerdict(const PeFile&, std::FILE* out) { std::fputs("\nFile is valid PE file", out); }

void PrintNotValidVerdict(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nFile is not valid PE file. Error: %s", pe.GetErrorText());
}
