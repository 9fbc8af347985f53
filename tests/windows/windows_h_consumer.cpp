// SPDX-License-Identifier: Apache-2.0
// A Windows program that includes <windows.h> and the library's headers, in the order that
// WINDOWS_H_FIRST chooses, and uses both: it examines its own file with the library and compares
// what it read with the headers Windows mapped for it, through Windows' own structures.
#if WINDOWS_H_FIRST
#include <windows.h>

#include "pe/pe_file.h"
#else
#include "pe/pe_file.h"

#include <windows.h>
#endif

#include <cstdio>
#include <cstring>

static_assert(sizeof(::IMAGE_DOS_HEADER) == sizeof(vantor::IMAGE_DOS_HEADER), "one layout");
static_assert(sizeof(::IMAGE_FILE_HEADER) == sizeof(vantor::IMAGE_FILE_HEADER), "one layout");
static_assert(sizeof(::IMAGE_SECTION_HEADER) == sizeof(vantor::IMAGE_SECTION_HEADER), "one layout");
static_assert(IMAGE_DIRECTORY_ENTRY_IMPORT == vantor::kImportDirectoryEntry, "one index");
static_assert(sizeof(::IMAGE_DELAYLOAD_DESCRIPTOR) == sizeof(vantor::IMAGE_DELAYLOAD_DESCRIPTOR), "one layout");
static_assert(sizeof(::IMAGE_BOUND_IMPORT_DESCRIPTOR) == sizeof(vantor::IMAGE_BOUND_IMPORT_DESCRIPTOR), "one layout");
static_assert(sizeof(::IMAGE_BOUND_FORWARDER_REF) == sizeof(vantor::IMAGE_BOUND_FORWARDER_REF), "one layout");
static_assert(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT == vantor::kDelayImportDirectoryEntry, "one index");
static_assert(IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT == vantor::kBoundImportDirectoryEntry, "one index");

int wmain() {
    wchar_t path[MAX_PATH];
    if (GetModuleFileNameW(nullptr, path, MAX_PATH) == 0) return 2;
    vantor::PeFile pe;
    if (!pe.LoadFile(path) || !pe.LoadImports()) {
        std::printf("%s\n", pe.GetErrorText());
        return 1;
    }
    const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
    const auto* dos = reinterpret_cast<const ::IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const ::IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    bool kernel32 = false;
    for (const vantor::ImportedDll& dll : pe.importedDlls) kernel32 |= _stricmp(dll.name, "KERNEL32.dll") == 0;
    const bool agree = pe.dosHeader.e_lfanew == dos->e_lfanew &&
                       std::memcmp(&pe.fileHeader, &nt->FileHeader, sizeof pe.fileHeader) == 0 &&
                       pe.GetEntryPointFileOffset() != 0 && kernel32;
    std::printf("%s: %u sections, %u DLLs imported\n", agree ? "agree" : "DISAGREE",
                static_cast<unsigned>(pe.fileHeader.NumberOfSections), static_cast<unsigned>(pe.importedDlls.size()));
    return agree ? 0 : 1;
}
