// SPDX-License-Identifier: Apache-2.0
// The debug directory (data directory 6) and the CodeView record that names an image's PDB.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pe/pe_file.h"

namespace vantor {

struct IMAGE_DEBUG_DIRECTORY {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t Type;
    uint32_t SizeOfData;
    uint32_t AddressOfRawData;
    uint32_t PointerToRawData;
};
static_assert(sizeof(IMAGE_DEBUG_DIRECTORY) == 28, "IMAGE_DEBUG_DIRECTORY is 28 bytes");

constexpr uint32_t kDebugTypeCodeView = 2;  // IMAGE_DEBUG_TYPE_CODEVIEW

// A CodeView record in one of the two forms that name a PDB: "RSDS" (PDB 7.0: a GUID) or
// "NB10" (PDB 2.0: a 32-bit signature).
struct CodeViewRecord {
    std::string error;        // why the record cannot be read; the fields below are then unset
    ErrorCode errorCode = ErrorCode::kMalformed;
    char form[5] = {};        // "RSDS" or "NB10"
    uint8_t guid[16] = {};    // RSDS: the GUID as stored (Data1, Data2 and Data3 little-endian)
    uint32_t signature = 0;   // NB10
    uint32_t age = 0;
    std::string pdbPath;      // the bytes up to the first zero byte or the end of the record
};

struct DebugEntry {
    IMAGE_DEBUG_DIRECTORY entry;
    // Set when the entry is of type CodeView: its record, read once and shared by every entry
    // that points at the same bytes (a crafted directory points all 256 at one record).
    std::shared_ptr<const CodeViewRecord> codeView;
};

struct DebugDirectory {
    std::string error;  // why the directory cannot be read; the fields below are then unset
    ErrorCode errorCode = ErrorCode::kMalformed;
    uint32_t rva = 0;
    uint32_t size = 0;
    uint32_t fileOffset = 0;
    uint32_t entryCount = 0;  // as many whole entries as the directory's size holds
    std::vector<DebugEntry> entries;  // the first entryCount, or kMaximumDebugEntries
};

// The format knows about twenty debug types and a linker writes at most a few entries of each;
// a directory that claims more than 256 is listed up to that many (entryCount tells the rest).
constexpr uint32_t kMaximumDebugEntries = 256;
// A PDB path is a file system path, bounded by the system far below this; the record is read up
// to this size, and a path with no zero byte in that much ends there. Each distinct record is read
// once, so at most 256 of them, 16 MiB, are read for one directory.
constexpr uint32_t kMaximumCodeViewSize = 65536;

bool ReadDebugDirectory(const PeFile& pe, DebugDirectory& debug);

// The key under which a symbol server stores the record's PDB:
// "<file name>/<GUID or signature><age>/<file name>", with the GUID's (or the signature's) digits
// and the age in upper-case hexadecimal, the age without leading zeros, and the file name the part
// of the PDB path after its last "\" or "/".
std::string SymbolServerKey(const CodeViewRecord& record);

// The GUID in its registry form, "3F2504E0-4F89-11D3-9A0C-0305E82C3301".
std::string GuidText(const uint8_t (&guid)[16]);

}  // namespace vantor
