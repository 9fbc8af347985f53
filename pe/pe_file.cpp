// SPDX-License-Identifier: Apache-2.0
#include "pe/pe_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kMinimumFileSize = 64;
constexpr uint32_t kLfanewPosition = 60;
// Offsets and sizes are 32-bit throughout and seeks take signed 32-bit positions.
constexpr int64_t kLargestFileSize = INT32_MAX;

}  // namespace

PeFile::~PeFile() {
    sectionHeaders.clear();
    sectionHeaders.shrink_to_fit();
    adjustedSectionHeaders.clear();
    adjustedSectionHeaders.shrink_to_fit();
    if (fileHandle != fileio::kNoFile) fileio::Close(fileHandle);
    // The record lists release themselves.
}

bool PeFile::Fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(errorText, sizeof errorText, format, arguments);
    va_end(arguments);
    return false;
}

uint32_t PeFile::GetFileSize() {
    if (!isLoaded) {
        Fail("LoadFile must be called before GetFileSize function.");
        return 0;
    }
    return fileSize;
}

bool PeFile::LoadFile(const PathChar* fileName) {
    fileHandle = fileio::Open(fileName);
    if (fileHandle == fileio::kNoFile) return Fail("Error opening file");

    // The composite messages are formatted from a copy: source and destination never overlap.
    char previous[sizeof errorText];
    if (!LoadHeaders(fileHandle)) {
        std::memcpy(previous, errorText, sizeof previous);
        isLoaded = false;
        return Fail("%s Error loading PE headers.", previous);
    }
    // Before adjusting: the adjustment asks GetFileSize, which answers only for a loaded file.
    isLoaded = true;
    if (!AdjustSectionHeaders()) {
        std::memcpy(previous, errorText, sizeof previous);
        return Fail("%s Error adjusting section headers. Not a valid PE file.", previous);
    }
    return true;
}

bool PeFile::LoadHeaders(int fd) {
    const int64_t length = fileio::Length(fd);
    if (length < 0) return Fail("Failed to query file size.");
    if (length > kLargestFileSize) return Fail("File too large for PE.");
    fileSize = static_cast<uint32_t>(length);
    if (fileSize < kMinimumFileSize) return Fail("File too small for PE.");

    uint8_t signature[4];
    // A fresh descriptor stands at the start of the file.
    if (!fileio::ReadExactly(fd, signature, 2)) return Fail("Failed to read MZ header.");
    if (signature[0] != 'M' || signature[1] != 'Z') return Fail("No MZ header.");

    if (!fileio::SeekTo(fd, kLfanewPosition))
        return Fail("Failed to seek PE address.");
    uint8_t lfanew[4];
    if (!fileio::ReadExactly(fd, lfanew, 4)) return Fail("Failed to read PE offset.");
    std::memcpy(&peHeaderOffset, lfanew, 4);
    // Compared unsigned: a negative e_lfanew is beyond any file this model can hold.
    const uint32_t peOffset = static_cast<uint32_t>(peHeaderOffset);
    if (peOffset > fileSize) return Fail("PE offset is greater than file size.");

    if (!fileio::SeekTo(fd, peOffset))
        return Fail("Failed to seek PE offset.");
    if (!fileio::ReadExactly(fd, signature, 4)) return Fail("Failed to read PE header.");
    if (std::memcmp(signature, "PE\0\0", 4) != 0) return Fail("No PE header.");

    if (!fileio::SeekTo(fd, 0))
        return Fail("Failed to seek start of file.");
    if (!fileio::ReadExactly(fd, &dosHeader, sizeof dosHeader)) return Fail("Failed to read DOS Header.");

    if (!fileio::SeekTo(fd, peOffset + 4))
        return Fail("Failed to seek start of PE File Header.");
    if (!fileio::ReadExactly(fd, &fileHeader, sizeof fileHeader))
        return Fail("Failed to read PE File Header.");

    uint16_t magic = 0;
    if (!fileio::ReadExactly(fd, &magic, sizeof magic))
        return Fail("Failed to read Magic field from PE Header.");
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        isPe32Plus = false;
    } else if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        isPe32Plus = true;
    } else {
        return Fail("This is Unknown PE file.");
    }
    if (fileio::Seek(fd, -2, fileio::Whence::FromCurrent) < 0)
        return Fail("Failed to seek back to start of Magic field.");

    // The full fixed-size header is read whatever SizeOfOptionalHeader says; a file that ends
    // early leaves the rest zero, so the result of this read is deliberately not examined.
    if (isPe32Plus) {
        optionalHeader64 = {};
        fileio::Read(fd, &optionalHeader64, sizeof optionalHeader64);
    } else {
        optionalHeader32 = {};
        fileio::Read(fd, &optionalHeader32, sizeof optionalHeader32);
    }

    if (fileHeader.NumberOfSections > kMaximumSections)
        return Fail(kTooManySections);
    sectionHeaders.assign(fileHeader.NumberOfSections, IMAGE_SECTION_HEADER{});

    const uint32_t sectionTableOffset = peOffset + 24 + fileHeader.SizeOfOptionalHeader;
    if (!fileio::SeekTo(fd, sectionTableOffset))
        return Fail("Failed to seek start of Section Headers.");
    for (IMAGE_SECTION_HEADER& section : sectionHeaders) {
        if (!fileio::ReadExactly(fd, &section, sizeof section))
            return Fail("Read error. Could not read all sections.");
    }
    return true;
}
