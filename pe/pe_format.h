// SPDX-License-Identifier: Apache-2.0
// The on-disk structures of the PE/COFF format, with the published field names and layout.
// They are read straight from the file (little-endian) into these fixed-layout records.
//
// Everything lies in namespace vantor, so that a program may include <windows.h> as well. The
// structures keep their published names there; the constants do not, because <windows.h> defines
// theirs as macros, which no namespace holds off.
#pragma once

#include <cstdint>

namespace vantor {

#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "header records are read from the file as they lie: a little-endian host is required");
#endif

// The published name of each constant is beside it.
constexpr uint16_t kDosSignature = 0x5A4D;                  // IMAGE_DOS_SIGNATURE, "MZ"
constexpr uint32_t kNtSignature = 0x00004550;               // IMAGE_NT_SIGNATURE, "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;                      // IMAGE_NT_OPTIONAL_HDR32_MAGIC
constexpr uint16_t kPe32PlusMagic = 0x20B;                  // IMAGE_NT_OPTIONAL_HDR64_MAGIC
constexpr uint16_t kExecutableImage = 0x0002;               // IMAGE_FILE_EXECUTABLE_IMAGE
constexpr uint32_t kNumberOfDirectoryEntries = 16;          // IMAGE_NUMBEROF_DIRECTORY_ENTRIES
constexpr uint32_t kExportDirectoryEntry = 0;               // IMAGE_DIRECTORY_ENTRY_EXPORT
constexpr uint32_t kImportDirectoryEntry = 1;               // IMAGE_DIRECTORY_ENTRY_IMPORT
constexpr uint32_t kResourceDirectoryEntry = 2;             // IMAGE_DIRECTORY_ENTRY_RESOURCE
constexpr uint32_t kExceptionDirectoryEntry = 3;            // IMAGE_DIRECTORY_ENTRY_EXCEPTION
constexpr uint32_t kSecurityDirectoryEntry = 4;             // IMAGE_DIRECTORY_ENTRY_SECURITY (a file offset)
constexpr uint32_t kBaseRelocationDirectoryEntry = 5;       // IMAGE_DIRECTORY_ENTRY_BASERELOC
constexpr uint32_t kDebugDirectoryEntry = 6;                // IMAGE_DIRECTORY_ENTRY_DEBUG
constexpr uint32_t kArchitectureDirectoryEntry = 7;         // IMAGE_DIRECTORY_ENTRY_ARCHITECTURE (COPYRIGHT)
constexpr uint32_t kGlobalPointerDirectoryEntry = 8;        // IMAGE_DIRECTORY_ENTRY_GLOBALPTR
constexpr uint32_t kTlsDirectoryEntry = 9;                  // IMAGE_DIRECTORY_ENTRY_TLS
constexpr uint32_t kLoadConfigDirectoryEntry = 10;          // IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG
constexpr uint32_t kBoundImportDirectoryEntry = 11;         // IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT
constexpr uint32_t kImportAddressTableDirectoryEntry = 12;  // IMAGE_DIRECTORY_ENTRY_IAT
constexpr uint32_t kDelayImportDirectoryEntry = 13;         // IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT
constexpr uint32_t kComDescriptorDirectoryEntry = 14;       // IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR
constexpr uint32_t kShortNameSize = 8;                      // IMAGE_SIZEOF_SHORT_NAME
constexpr uint32_t kOrdinalFlag32 = 0x80000000u;            // IMAGE_ORDINAL_FLAG32
constexpr uint64_t kOrdinalFlag64 = 0x8000000000000000ull;  // IMAGE_ORDINAL_FLAG64

struct IMAGE_DOS_HEADER {
    uint16_t e_magic;
    uint16_t e_cblp;
    uint16_t e_cp;
    uint16_t e_crlc;
    uint16_t e_cparhdr;
    uint16_t e_minalloc;
    uint16_t e_maxalloc;
    uint16_t e_ss;
    uint16_t e_sp;
    uint16_t e_csum;
    uint16_t e_ip;
    uint16_t e_cs;
    uint16_t e_lfarlc;
    uint16_t e_ovno;
    uint16_t e_res[4];
    uint16_t e_oemid;
    uint16_t e_oeminfo;
    uint16_t e_res2[10];
    int32_t e_lfanew;
};

struct IMAGE_FILE_HEADER {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};

struct IMAGE_DATA_DIRECTORY {
    uint32_t VirtualAddress;
    uint32_t Size;
};

struct IMAGE_OPTIONAL_HEADER32 {
    uint16_t Magic;
    uint8_t MajorLinkerVersion;
    uint8_t MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint32_t BaseOfData;
    uint32_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacteristics;
    uint32_t SizeOfStackReserve;
    uint32_t SizeOfStackCommit;
    uint32_t SizeOfHeapReserve;
    uint32_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[kNumberOfDirectoryEntries];
};

struct IMAGE_OPTIONAL_HEADER64 {
    uint16_t Magic;
    uint8_t MajorLinkerVersion;
    uint8_t MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint64_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacteristics;
    uint64_t SizeOfStackReserve;
    uint64_t SizeOfStackCommit;
    uint64_t SizeOfHeapReserve;
    uint64_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[kNumberOfDirectoryEntries];
};

struct IMAGE_SECTION_HEADER {
    uint8_t Name[kShortNameSize];
    union {
        uint32_t PhysicalAddress;
        uint32_t VirtualSize;
    } Misc;
    uint32_t VirtualAddress;
    uint32_t SizeOfRawData;
    uint32_t PointerToRawData;
    uint32_t PointerToRelocations;
    uint32_t PointerToLinenumbers;
    uint16_t NumberOfRelocations;
    uint16_t NumberOfLinenumbers;
    uint32_t Characteristics;
};

struct IMAGE_EXPORT_DIRECTORY {
    uint32_t Characteristics;
    uint32_t TimeDateStamp;
    uint16_t MajorVersion;
    uint16_t MinorVersion;
    uint32_t Name;
    uint32_t Base;
    uint32_t NumberOfFunctions;
    uint32_t NumberOfNames;
    uint32_t AddressOfFunctions;
    uint32_t AddressOfNames;
    uint32_t AddressOfNameOrdinals;
};

struct IMAGE_IMPORT_DESCRIPTOR {
    uint32_t OriginalFirstThunk;
    uint32_t TimeDateStamp;
    uint32_t ForwarderChain;
    uint32_t Name;
    uint32_t FirstThunk;
};

struct IMAGE_THUNK_DATA32 {
    uint32_t AddressOfData;
};

struct IMAGE_THUNK_DATA64 {
    uint64_t AddressOfData;
};

static_assert(sizeof(IMAGE_DOS_HEADER) == 64, "IMAGE_DOS_HEADER is 64 bytes");
static_assert(sizeof(IMAGE_FILE_HEADER) == 20, "IMAGE_FILE_HEADER is 20 bytes");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER32) == 224, "IMAGE_OPTIONAL_HEADER32 is 224 bytes");
static_assert(sizeof(IMAGE_OPTIONAL_HEADER64) == 240, "IMAGE_OPTIONAL_HEADER64 is 240 bytes");
static_assert(sizeof(IMAGE_SECTION_HEADER) == 40, "IMAGE_SECTION_HEADER is 40 bytes");
static_assert(sizeof(IMAGE_EXPORT_DIRECTORY) == 40, "IMAGE_EXPORT_DIRECTORY is 40 bytes");
static_assert(sizeof(IMAGE_IMPORT_DESCRIPTOR) == 20, "IMAGE_IMPORT_DESCRIPTOR is 20 bytes");
static_assert(sizeof(IMAGE_THUNK_DATA32) == 4, "IMAGE_THUNK_DATA32 is 4 bytes");
static_assert(sizeof(IMAGE_THUNK_DATA64) == 8, "IMAGE_THUNK_DATA64 is 8 bytes");

}  // namespace vantor
