// SPDX-License-Identifier: Apache-2.0
#include "app/reports.h"

#include <cstdint>
#include <string>

#include "pe/pe_file.h"

namespace vantor {
namespace {

bool IsControlByte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

// A string from the file, made safe to print: a name may carry a line break that forges a report
// line, or an escape sequence that drives the terminal. Each control byte (0x01 to 0x1F, and
// 0x7F) becomes \x and two lowercase hex digits; every other byte stays, so that UTF-8 names
// remain readable. Backslashes stay as they are: real names hold none. Returns the string itself
// when it holds no control byte, as nearly every name does; otherwise its escaped form, kept in
// `buffer` until the buffer's next use.
const char* Escaped(const char* text, std::string& buffer) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    const char* at = text;
    while (*at != '\0' && !IsControlByte(*at)) ++at;
    if (*at == '\0') return text;
    buffer.assign(text, at);
    for (; *at != '\0'; ++at) {
        if (IsControlByte(*at)) {
            const auto byte = static_cast<unsigned char>(*at);
            buffer += "\\x";
            buffer += kHexDigits[byte >> 4];
            buffer += kHexDigits[byte & 0xF];
        } else {
            buffer += *at;
        }
    }
    return buffer.c_str();
}

}  // namespace

// Numbers are printed as the signed 32-bit values the format's fields read as: 2^31 and above
// come out negative.
void PrintEntryPointReport(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nFile offset of entry point: %d", static_cast<int32_t>(pe.GetEntryPointFileOffset()));
}

void PrintValidVerdict(const PeFile&, std::FILE* out) { std::fputs("\nFile is valid PE file", out); }

void PrintNotValidVerdict(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nFile is not valid PE file. Error: %s", pe.GetErrorText());
}

// Every string from the file is printed escaped; the field widths pad the escaped text.

// The import summary, then each DLL with its functions; a function with an empty name was
// imported by ordinal. The hint is shown under the label "Index".
void PrintImportReport(const PeFile& pe, std::FILE* out) {
    std::fprintf(out, "\nSize: %d", static_cast<int32_t>(pe.importSize));
    std::fprintf(out, "\nRVA : %d", static_cast<int32_t>(pe.importRva));
    std::fprintf(out, "\nFileOffset : %d", static_cast<int32_t>(pe.importFileOffset));
    std::string buffer;
    for (const ImportedDll& dll : pe.importedDlls) {
        std::fprintf(out, "\n\n[DLL Name: %-20s]", Escaped(dll.name, buffer));
        for (const ImportedFunction& function : dll.functions) {
            if (function.name[0] == '\0') {
                std::fprintf(out, "\nImported by ordinal: %-5d", static_cast<int32_t>(function.ordinal));
            } else {
                std::fprintf(out, "\nImported by function name: %-54s  Index: %-5d",
                             Escaped(function.name, buffer), static_cast<int32_t>(function.hint));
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
    std::string buffer, forwardedFunctionBuffer;  // the two parts of a forwarder are printed together
    for (const ExportedFunction& function : pe.exportedFunctions) {
        std::fprintf(out, "\nFunction Name: %-54s  Ordinal: %-5d  Entry RVA: %-10d  Entry File Offset: %-10d",
                     Escaped(function.name, buffer), static_cast<int32_t>(function.ordinal),
                     static_cast<int32_t>(function.rva), static_cast<int32_t>(function.fileOffset));
        if (function.forwardedDllName[0] != '\0' && function.forwardedFunctionName[0] != '\0')
            std::fprintf(out, "  --> Forwarder: %s.%s", Escaped(function.forwardedDllName, buffer),
                         Escaped(function.forwardedFunctionName, forwardedFunctionBuffer));
    }
}

}  // namespace vantor
