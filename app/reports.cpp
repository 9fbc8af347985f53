// SPDX-License-Identifier: Apache-2.0
#include "app/reports.h"

#include <cstdint>

#include "pe/pe_file.h"

namespace vantor {

// Numbers are printed as the signed 32-bit values the format's fields read as: 2^31 and above
// come out negative.
void PrintEntryPointReport(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nFile offset of entry point: %d", static_cast<int32_t>(pe.GetEntryPointFileOffset()));
}

void PrintValidVerdict(const PeFile&, std::FILE* out) { std::fputs("\nFile is valid PE file", out); }

void PrintNotValidVerdict(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nFile is not valid PE file. Error: %s", pe.GetErrorText());
}

// The import summary, then each DLL with its functions; a function with an empty name was
// imported by ordinal. The hint is shown under the label "Index".
void PrintImportReport(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nSize: %d", static_cast<int32_t>(pe.importSize));
    std::fprintf(out, "\nRVA : %d", static_cast<int32_t>(pe.importRva));
    std::fprintf(out, "\nFileOffset : %d", static_cast<int32_t>(pe.importFileOffset));
    for (const ImportedDll& dll : pe.importedDlls) {
        std::fprintf(out, "\n\n[DLL Name: %-20s]", dll.name);
        for (const ImportedFunction& function : dll.functions) {
            if (function.name[0] == '\0') {
                std::fprintf(out, "\nImported by ordinal: %-5d", static_cast<int32_t>(function.ordinal));
            } else {
                std::fprintf(out, "\nImported by function name: %-54s  Index: %-5d", function.name,
                             static_cast<int32_t>(function.hint));
            }
        }
    }
}

void PrintExportReport(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nExport Size    : %d", static_cast<int32_t>(pe.exportSize));
    std::fprintf(out, "\nNumber of Func : %d", static_cast<int32_t>(pe.exportNumberOfFunctions));
    std::fprintf(out, "\nNumber of Names: %d", static_cast<int32_t>(pe.exportNumberOfNames));
    std::fprintf(out, "\nVirtual Address: %d", static_cast<int32_t>(pe.exportRva));
    std::fprintf(out, "\nFile Offset    : %d", static_cast<int32_t>(pe.exportFileOffset));
    // One line per function; the widths pad and never cut.
    for (const ExportedFunction& function : pe.exportedFunctions) {
        std::fprintf(out, "\nFunction Name: %-54s  Ordinal: %-5d  Entry RVA: %-10d  Entry File Offset: %-10d",
                     function.name, static_cast<int32_t>(function.ordinal), static_cast<int32_t>(function.rva),
                     static_cast<int32_t>(function.fileOffset));
        if (function.forwardedDllName[0] != '\0' && function.forwardedFunctionName[0] != '\0')
            std::fprintf(out, "  --> Forwarder: %s.%s", function.forwardedDllName, function.forwardedFunctionName);
    }
}

}  // namespace vantor
