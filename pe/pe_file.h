// SPDX-License-Identifier: Apache-2.0
// PeFile: everything known about one Portable Executable file, read with positioned reads.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "pe/file_io.h"
#include "pe/pe_format.h"

namespace vantor {

// The record of one exported function, as LoadExports builds it (pe/exports.cpp).
struct ExportedFunction {
    char name[144];                   // empty when no name pointer table entry names it
    char forwardedFunctionName[144];  // for a forwarder, the function part of its string
    char forwardedDllName[128];       // for a forwarder, the DLL part of its string
    uint32_t rva;                     // the export address table entry
    uint32_t fileOffset;              // rva translated through the section table
    uint32_t ordinal;                 // Base + index in the export address table (wraps)
};

// The records of LoadImports (pe/imports.cpp): one per imported function, one per imported DLL.
struct ImportedFunction {
    char name[144];    // empty for an import by ordinal
    uint32_t ordinal;  // import by ordinal: the thunk's low 16 bits
    uint32_t hint;     // import by name: the Hint of its hint/name entry
};

struct ImportedDll {
    std::vector<ImportedFunction> functions;  // in the order of the thunks read
    char name[128];
};

struct ImportTableRules;  // where the two import table readers differ (pe/imports.cpp)

class PeFile {
public:
    PeFile() = default;
    ~PeFile();
    PeFile(const PeFile&) = delete;
    PeFile& operator=(const PeFile&) = delete;

    const char* GetErrorText() const { return errorText; }
    uint32_t GetFileSize();

    // Opens the file and reads its headers and section table; builds the adjusted table. Refused
    // once a file is open: one object, one file.
    bool LoadFile(const PathChar* fileName, fileio::WhenNoWriter whenNoWriter = fileio::WhenNoWriter::kWait);

    // Address translation through the adjusted section table.
    uint32_t RvaToFileOffset(uint32_t rva) const;
    uint32_t GetEntryPointFileOffset() const;

    // The analyses behind the command letters.
    bool ValidPE();
    bool LoadExports();
    bool LoadImports();

    // The one range check and the one positioned read, for the readers built on a loaded PeFile
    // (pe/data_directories.cpp shows one).
    // True when the count bytes at offset lie inside the file; in subtraction form, so that no
    // offset or count taken from the file can wrap the test.
    bool FileHolds(uint32_t offset, uint32_t count) const {
        return offset <= fileSize && count <= fileSize - offset;
    }
    // Reads exactly count bytes at a file offset. False, with the buffer's content unspecified,
    // when the file is not open, does not hold those bytes, or the read fails.
    bool ReadAt(uint32_t offset, void* buffer, uint32_t count) const;

    // Calls visit with the optional header of the image's kind: the one place that chooses
    // between the PE32 and the PE32+ copy.
    template <typename Visit>
    auto WithOptionalHeader(Visit visit) const {
        return isPe32Plus ? visit(optionalHeader64) : visit(optionalHeader32);
    }

    // The data directory entry at index (kExportDirectoryEntry, kImportDirectoryEntry, ...), or
    // nullopt when the image has no such entry: the index is not below NumberOfRvaAndSizes, or
    // lies past the header's 16 entries. A present entry may still be empty (RVA 0).
    std::optional<IMAGE_DATA_DIRECTORY> GetDataDirectory(uint32_t index) const {
        if (index >= GetNumberOfRvaAndSizes() || index >= kNumberOfDirectoryEntries) return std::nullopt;
        return WithOptionalHeader([index](const auto& h) { return h.DataDirectory[index]; });
    }

    // The layout facts of the optional header, whatever the image's kind.
    uint64_t GetImageBase() const {  // PE32's 32-bit field widened
        return WithOptionalHeader([](const auto& h) { return uint64_t{h.ImageBase}; });
    }
    uint32_t GetSectionAlignment() const {
        return WithOptionalHeader([](const auto& h) { return h.SectionAlignment; });
    }
    uint32_t GetFileAlignment() const {
        return WithOptionalHeader([](const auto& h) { return h.FileAlignment; });
    }
    uint32_t GetSizeOfImage() const {
        return WithOptionalHeader([](const auto& h) { return h.SizeOfImage; });
    }
    uint32_t GetSizeOfHeaders() const {
        return WithOptionalHeader([](const auto& h) { return h.SizeOfHeaders; });
    }
    uint32_t GetAddressOfEntryPoint() const {
        return WithOptionalHeader([](const auto& h) { return h.AddressOfEntryPoint; });
    }
    uint32_t GetNumberOfRvaAndSizes() const {
        return WithOptionalHeader([](const auto& h) { return h.NumberOfRvaAndSizes; });
    }

    // Fields, read by the reports and the tests.
    char errorText[256] = {};
    bool isPe32Plus = false;
    bool isLoaded = false;
    int fileHandle = fileio::kNoFile;
    uint32_t fileSize = 0;
    int32_t peHeaderOffset = 0;
    IMAGE_DOS_HEADER dosHeader = {};
    IMAGE_FILE_HEADER fileHeader = {};
    IMAGE_OPTIONAL_HEADER32 optionalHeader32 = {};
    IMAGE_OPTIONAL_HEADER64 optionalHeader64 = {};
    std::vector<IMAGE_SECTION_HEADER> sectionHeaders;
    std::vector<IMAGE_SECTION_HEADER> adjustedSectionHeaders;
    IMAGE_EXPORT_DIRECTORY exportDirectory = {};
    IMAGE_IMPORT_DESCRIPTOR importDescriptor = {};
    std::vector<ExportedFunction> exportedFunctions;
    uint32_t exportNumberOfNames = {};
    uint32_t exportNumberOfFunctions = {};
    uint32_t exportRva = {};
    uint32_t exportSize = {};
    uint32_t exportFileOffset = {};
    std::vector<ImportedDll> importedDlls;
    uint32_t importRva = {};
    uint32_t importSize = {};
    uint32_t importFileOffset = {};

private:
    // Import records appended so far, over every DLL.
    uint32_t importedFunctionCount = 0;

    // The loader's own limits, whatever the image's alignments say: loading and validation
    // apply them alike.
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint16_t kMaximumSections = 96;
    static constexpr char kTooManySections[] = "Number of sections exceeds 96 limit.";

    bool LoadHeaders(int fd);
    bool AdjustSectionHeaders();
    // The table readers return false only when the directory asks for more records than the
    // reader holds in all (the message is written); any other trouble ends the table alone.
    bool ReadImportLookupTable(std::vector<ImportedFunction>& functions);
    bool ReadImportAddressTable(std::vector<ImportedFunction>& functions);
    // The loop both table readers run, over the table the rules name.
    bool ReadImportTable(std::vector<ImportedFunction>& functions, const ImportTableRules& rules);

    // Writes one message into errorText (printf-style), replacing the previous text; returns
    // false so that a failing step can end with `return Fail(...)`.
    bool Fail(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
};

}  // namespace vantor
