// SPDX-License-Identifier: Apache-2.0
#include "pe/pe_file.h"
#include "pe/byte_source.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vantor {

namespace {

constexpr uint32_t kMinimumFileSize = 64;
constexpr uint32_t kLfanewPosition = 60;
constexpr uint32_t kPeSignatureSize = 4;
// Offsets and sizes are 32-bit throughout and seeks take signed 32-bit positions.
constexpr int64_t kLargestFileSize = INT32_MAX;

constexpr char kOpenFailed[] = "Error opening file";
constexpr char kNoWriter[] = "FIFO has no writer. Error opening file";
constexpr char kAlreadyOpen[] = "A file is already open: a PeFile holds one file.";
constexpr char kLoadHeadersFailed[] = "%s Error loading PE headers.";
constexpr char kAdjustSectionsFailed[] = "%s Error adjusting section headers. Not a valid PE file.";
constexpr char kGetFileSizeBeforeLoad[] = "LoadFile must be called before GetFileSize function.";
constexpr char kLengthUnknown[] = "Failed to query file size.";
constexpr char kFileTooLarge[] = "File too large for PE.";
constexpr char kFileTooSmall[] = "File too small for PE.";
constexpr char kReadMzFailed[] = "Failed to read MZ header.";
constexpr char kNoMzHeader[] = "No MZ header.";
constexpr char kSeekPeAddressFailed[] = "Failed to seek PE address.";
constexpr char kReadPeAddressFailed[] = "Failed to read PE offset.";
constexpr char kPeOffsetBeyondFile[] = "PE offset is greater than file size.";
constexpr char kSeekPeOffsetFailed[] = "Failed to seek PE offset.";
constexpr char kReadPeSignatureFailed[] = "Failed to read PE header.";
constexpr char kNoPeSignature[] = "No PE header.";
constexpr char kSeekDosHeaderFailed[] = "Failed to seek start of file.";
constexpr char kReadDosHeaderFailed[] = "Failed to read DOS Header.";
constexpr char kSeekFileHeaderFailed[] = "Failed to seek start of PE File Header.";
constexpr char kReadFileHeaderFailed[] = "Failed to read PE File Header.";
constexpr char kReadMagicFailed[] = "Failed to read Magic field from PE Header.";
constexpr char kUnknownMagic[] = "This is Unknown PE file.";
constexpr char kSeekSectionTableFailed[] = "Failed to seek start of Section Headers.";
constexpr char kReadSectionTableFailed[] = "Read error. Could not read all sections.";

}  // namespace

PeFile::PeFile() = default;

PeFile::~PeFile() {
    // The tables and lists release themselves.
    if (fileHandle != fileio::kNoFile) fileio::Close(fileHandle);
}

bool PeFile::Fail(ErrorCode code, const char* format, ...) {
    errorCode = code;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(errorText, sizeof errorText, format, arguments);
    va_end(arguments);
    return false;
}

uint32_t PeFile::GetFileSize() {
    if (!isLoaded) {
        Fail(ErrorCode::kUnreadable, kGetFileSizeBeforeLoad);
        return 0;
    }
    return fileSize;
}

int32_t PeFile::ReadUpTo(uint32_t offset, void* buffer, uint32_t count) const {
    return source ? source->ReadAt(offset, buffer, count) : fileio::kReadFailed;
}

bool PeFile::ReadAt(uint32_t offset, void* buffer, uint32_t count) const {
    if (!source || !FileHolds(offset, count)) return false;
    // The file holds the bytes, so count is below 2^31 and the comparison is exact.
    return ReadUpTo(offset, buffer, count) == static_cast<int32_t>(count);
}

bool PeFile::LoadFile(const PathChar* fileName, fileio::WhenNoWriter whenNoWriter, FileReads reads) {
    // Every field describes the one file opened: a second file would leave the first one's
    // descriptor, headers and lists behind wherever it failed.
    if (source) return Fail(ErrorCode::kUnreadable, kAlreadyOpen);
    const int fd = fileio::Open(fileName, whenNoWriter);
    if (fd == fileio::kNoWriter) return Fail(ErrorCode::kUnreadable, kNoWriter);
    if (fd == fileio::kNoFile) return Fail(ErrorCode::kUnreadable, kOpenFailed);
    fileHandle = fd;
    source = reads == FileReads::kBlockCached ? ReadThroughBlockCache(fileHandle) : ReadEachRequest(fileHandle);
    return LoadFromSource();
}

bool PeFile::LoadBytes(const uint8_t* bytes, size_t size) {
    if (source) return Fail(ErrorCode::kUnreadable, kAlreadyOpen);
    source = ReadFromMemory(bytes, size);
    return LoadFromSource();
}

bool PeFile::LoadFromSource() {
    // The composite messages are formatted from a copy: source and destination never overlap.
    char previous[sizeof errorText];
    if (!LoadHeaders()) {
        std::memcpy(previous, errorText, sizeof previous);
        isLoaded = false;
        return Fail(errorCode, kLoadHeadersFailed, previous);
    }
    // Before adjusting: the adjustment asks GetFileSize, which answers only for a loaded file.
    isLoaded = true;
    if (!AdjustSectionHeaders()) {
        std::memcpy(previous, errorText, sizeof previous);
        return Fail(errorCode, kAdjustSectionsFailed, previous);
    }
    return true;
}

bool PeFile::LoadHeaders() {
    const int64_t length = source->Length();
    if (length < 0) return Fail(ErrorCode::kUnreadable, kLengthUnknown);
    if (length > kLargestFileSize) return Fail(ErrorCode::kLimit, kFileTooLarge);
    fileSize = static_cast<uint32_t>(length);
    if (fileSize < kMinimumFileSize) return Fail(ErrorCode::kMalformed, kFileTooSmall);

    // Each read names its own seek failure and read failure; a seek from the start of the file
    // fails only at an offset of 2^31 or more.
    const auto readExactly = [&](uint32_t offset, void* buffer, uint32_t count, const char* seekFailed,
                                 const char* readFailed) {
        const int32_t got = ReadUpTo(offset, buffer, count);
        if (got == fileio::kSeekFailed) return Fail(ErrorCode::kUnreadable, "%s", seekFailed);
        // A read that fails is the file's fault; a short one means the file ends first.
        const ErrorCode whenShort = got == fileio::kReadFailed ? ErrorCode::kUnreadable : ErrorCode::kOutsideFile;
        return got == static_cast<int32_t>(count) || Fail(whenShort, "%s", readFailed);
    };

    uint8_t signature[kPeSignatureSize];
    // Offset 0 is always a seek position.
    if (!readExactly(0, signature, 2, kReadMzFailed, kReadMzFailed)) return false;
    if (signature[0] != 'M' || signature[1] != 'Z') return Fail(ErrorCode::kMalformed, kNoMzHeader);

    uint8_t lfanew[4];
    if (!readExactly(kLfanewPosition, lfanew, sizeof lfanew, kSeekPeAddressFailed, kReadPeAddressFailed)) return false;
    std::memcpy(&peHeaderOffset, lfanew, sizeof lfanew);
    // Compared unsigned: a negative e_lfanew is beyond any file this model can hold.
    const uint32_t peOffset = static_cast<uint32_t>(peHeaderOffset);
    if (peOffset > fileSize) return Fail(ErrorCode::kOutsideFile, kPeOffsetBeyondFile);

    if (!readExactly(peOffset, signature, kPeSignatureSize, kSeekPeOffsetFailed, kReadPeSignatureFailed)) return false;
    if (std::memcmp(signature, "PE\0\0", kPeSignatureSize) != 0) return Fail(ErrorCode::kMalformed, kNoPeSignature);

    if (!readExactly(0, &dosHeader, sizeof dosHeader, kSeekDosHeaderFailed, kReadDosHeaderFailed)) return false;

    const uint32_t fileHeaderOffset = peOffset + kPeSignatureSize;
    if (!readExactly(fileHeaderOffset, &fileHeader, sizeof fileHeader, kSeekFileHeaderFailed, kReadFileHeaderFailed))
        return false;

    // The file header was read whole, so the Magic field's offset is a seek position.
    const uint32_t optionalHeaderOffset = fileHeaderOffset + sizeof fileHeader;
    uint16_t magic = 0;
    if (!readExactly(optionalHeaderOffset, &magic, sizeof magic, kReadMagicFailed, kReadMagicFailed)) return false;
    if (magic == kPe32Magic) {
        isPe32Plus = false;
    } else if (magic == kPe32PlusMagic) {
        isPe32Plus = true;
    } else {
        return Fail(ErrorCode::kMalformed, kUnknownMagic);
    }

    // The full fixed-size header is read from the Magic field on, whatever SizeOfOptionalHeader
    // says; a file that ends early leaves the rest zero, so the count read is deliberately not
    // examined. The offset has just been read from, so it is a seek position.
    if (isPe32Plus) {
        optionalHeader64 = {};
        ReadUpTo(optionalHeaderOffset, &optionalHeader64, sizeof optionalHeader64);
    } else {
        optionalHeader32 = {};
        ReadUpTo(optionalHeaderOffset, &optionalHeader32, sizeof optionalHeader32);
    }

    if (fileHeader.NumberOfSections > kMaximumSections) return Fail(ErrorCode::kMalformed, kTooManySections);
    sectionHeaders.assign(fileHeader.NumberOfSections, IMAGE_SECTION_HEADER{});

    // The whole table in one read; the seek is tested even for a table of no entries.
    const uint32_t sectionTableOffset = optionalHeaderOffset + fileHeader.SizeOfOptionalHeader;
    const uint32_t sectionTableSize = fileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
    return readExactly(sectionTableOffset, sectionHeaders.data(), sectionTableSize, kSeekSectionTableFailed,
                kReadSectionTableFailed);
}

bool PeFile::ReadPastHeaderRules() {
    if (brokenHeaderRule) return true;
    if (!source || errorText[0] == '\0') return false;
    const ReadError failedLoad{errorCode, errorText};
    if (!isLoaded) {
        // The headers were read up to the optional header, whose Magic field then holds the
        // kind's magic; anything that failed before it leaves nothing to read past.
        const uint16_t magic = WithOptionalHeader([](const auto& header) { return header.Magic; });
        if (magic != (isPe32Plus ? kPe32PlusMagic : kPe32Magic)) return false;
        // No wrap: the PE header lies in a file of less than 2^31 bytes.
        const uint32_t sectionTableOffset = static_cast<uint32_t>(peHeaderOffset) + kPeSignatureSize +
                                            sizeof fileHeader + fileHeader.SizeOfOptionalHeader;
        const uint32_t entriesHeld =
            sectionTableOffset < fileSize ? (fileSize - sectionTableOffset) / sizeof(IMAGE_SECTION_HEADER) : 0;
        const uint32_t entries = std::min<uint32_t>(fileHeader.NumberOfSections, entriesHeld);
        sectionHeaders.assign(entries, IMAGE_SECTION_HEADER{});
        if (entries > 0 && !ReadAt(sectionTableOffset, sectionHeaders.data(), entries * sizeof(IMAGE_SECTION_HEADER)))
            return false;
        isLoaded = true;
        // Alignments of zero leave the copy as read, as a failed adjustment of a strict load does.
        AdjustSectionHeaders();
    }
    if (adjustedSectionHeaders.size() > kMaximumSections) IndexSections();
    std::snprintf(errorText, sizeof errorText, "%s", failedLoad.message.c_str());
    errorCode = failedLoad.code;
    brokenHeaderRule = failedLoad;
    return true;
}

}  // namespace vantor
