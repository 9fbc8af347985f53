// SPDX-License-Identifier: Apache-2.0
// PeFile: everything known about one Portable Executable file, read with positioned reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "pe/error_code.h"
#include "pe/file_io.h"
#include "pe/pe_format.h"

namespace vantor {

class ByteSource;  // pe/byte_source.h: where a loaded image's bytes come from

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

// A loader rule that an image breaks, as ForEachBrokenRule reports it.
struct BrokenRule {
    const char* code;     // stable, snake_case: "loader_machine_zero", "loader_section_not_valid", ...
    std::string message;  // the validator's message, as vantor /v prints it
    int section;          // the section's number (from 1) for a rule of one section, else 0
};

// How a file is read. The console tool reads each field with its own positioned read; a batch
// reads through a block cache, a few reads per file. Both give the same answers.
enum class FileReads { kOnePerField, kBlockCached };

class PeFile {
public:
    PeFile();  // out of line, where ByteSource is complete
    ~PeFile();
    PeFile(const PeFile&) = delete;
    PeFile& operator=(const PeFile&) = delete;

    const char* GetErrorText() const { return errorText; }
    // Why the last operation failed, beside its text (pe/error_code.h).
    ErrorCode GetErrorCode() const { return errorCode; }
    uint32_t GetFileSize();

    // Opens the file and reads its headers and section table; builds the adjusted table. Refused
    // once a file is open: one object, one file. `reads` chooses how the file is read.
    bool LoadFile(const PathChar* fileName, fileio::WhenNoWriter whenNoWriter = fileio::WhenNoWriter::kWait,
                  FileReads reads = FileReads::kOnePerField);
    // The same for an image in memory, which must outlive the object's use of it; there is no
    // file handle then, and the answers are those of a file of the same bytes.
    bool LoadBytes(const uint8_t* bytes, size_t size);
    // After a LoadFile or LoadBytes that failed on a rule of the headers rather than on reading
    // them (more than 96 sections, a section table that the file ends in or before, an alignment
    // of zero), reads what the image still holds, as a loader that keeps fewer rules does: every
    // entry of the section table that the file holds whole, up to NumberOfSections (65,535 at
    // most), adjusted when the alignments allow it. The failed load's text and code stay, and
    // ValidPE gives them. True when the image can be answered from; false when the load did not
    // fail so, or got no further than the optional header's Magic field.
    bool ReadPastHeaderRules();
    // The failed load that ReadPastHeaderRules read past, which ValidPE gives as its verdict.
    const std::optional<ReadError>& BrokenHeaderRule() const { return brokenHeaderRule; }

    // Whether a file is open: from LoadFile, even one that failed after opening, until destruction.
    bool IsOpen() const { return fileHandle != fileio::kNoFile; }

    // Address translation through the adjusted section table.
    uint32_t RvaToFileOffset(uint32_t rva) const;
    uint32_t GetEntryPointFileOffset() const;

    // The analyses behind the command letters.
    bool ValidPE();
    // Calls visit for every loader rule that the image breaks, in the order ValidPE checks them,
    // until visit returns false; ValidPE's verdict is the first. A section that breaks a rule is
    // reported once, and the sections after it are checked from where it lies. Nothing for an
    // image that is not loaded.
    void ForEachBrokenRule(const std::function<bool(const BrokenRule&)>& visit) const;
    bool LoadExports();
    bool LoadImports();

    // The one range check and the one positioned read, for the readers built on a loaded PeFile
    // (pe/data_directories.cpp shows one).
    // True when the count bytes at offset lie inside the file; in subtraction form, so that no
    // offset or count taken from the file can wrap the test.
    bool FileHolds(uint32_t offset, uint32_t count) const {
        return offset <= fileSize && count <= fileSize - offset;
    }
    // Reads exactly count bytes at a file offset, from the file or memory the image was loaded
    // from. False, with the buffer's content unspecified, when nothing is loaded, the file does
    // not hold those bytes, or the read fails.
    bool ReadAt(uint32_t offset, void* buffer, uint32_t count) const;
    // The positioned read beneath ReadAt, with fileio::ReadAt's results (the count read, fewer
    // at the end of the file; kSeekFailed; kReadFailed, also before a load): for the readers that
    // must tell a short read from a failed seek, as the loader and the directory readers do.
    int32_t ReadUpTo(uint32_t offset, void* buffer, uint32_t count) const;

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
    ErrorCode errorCode = ErrorCode::kMalformed;
    bool isPe32Plus = false;
    bool isLoaded = false;
    uint32_t fileSize = 0;
    int32_t peHeaderOffset = 0;
    IMAGE_DOS_HEADER dosHeader = {};
    IMAGE_FILE_HEADER fileHeader = {};
    IMAGE_OPTIONAL_HEADER32 optionalHeader32 = {};
    IMAGE_OPTIONAL_HEADER64 optionalHeader64 = {};
    std::vector<IMAGE_SECTION_HEADER> sectionHeaders;
    std::vector<IMAGE_SECTION_HEADER> adjustedSectionHeaders;
    IMAGE_EXPORT_DIRECTORY exportDirectory = {};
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
    int fileHandle = fileio::kNoFile;
    // The loader's own limits, whatever the image's alignments say: loading and validation
    // apply them alike.
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint16_t kMaximumSections = 96;
    static constexpr char kTooManySections[] = "Number of sections exceeds 96 limit.";

    // Set by ReadPastHeaderRules.
    std::optional<ReadError> brokenHeaderRule;
    // Only for a table of more than kMaximumSections entries, which ReadPastHeaderRules alone
    // reads: which section each address range translates through, sorted by start, so that a
    // translation takes a binary search rather than a walk of up to 65,535 entries.
    struct SectionSpan {
        uint32_t start;  // the range [start, end) of RVAs
        uint32_t end;
        uint32_t section;  // the first entry in table order whose virtual range holds the range
    };
    std::vector<SectionSpan> sectionSpans;
    void IndexSections();

    // Where the bytes come from; none before a load.
    std::unique_ptr<ByteSource> source;

    // The steps of a load after the source is set: LoadFile and LoadBytes alike.
    bool LoadFromSource();
    bool LoadHeaders();
    bool AdjustSectionHeaders();

    // Writes one message into errorText (printf-style), replacing the previous text, and its
    // code; returns false so that a failing step can end with `return Fail(...)`.
    bool Fail(ErrorCode code, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
};

}  // namespace vantor
