// SPDX-License-Identifier: Apache-2.0
// The TLS directory (data directory 9): the template of the image's thread-local data and the
// callbacks that the loader calls before the entry point, for every process and thread start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/directory_part.h"
#include "pe/pe_file.h"

namespace vantor {

// The directory of a PE32 image; its four addresses are virtual addresses.
struct IMAGE_TLS_DIRECTORY32 {
    uint32_t StartAddressOfRawData;
    uint32_t EndAddressOfRawData;
    uint32_t AddressOfIndex;
    uint32_t AddressOfCallBacks;
    uint32_t SizeOfZeroFill;
    uint32_t Characteristics;
};

// The same for PE32+, with 64-bit addresses.
struct IMAGE_TLS_DIRECTORY64 {
    uint64_t StartAddressOfRawData;
    uint64_t EndAddressOfRawData;
    uint64_t AddressOfIndex;
    uint64_t AddressOfCallBacks;
    uint32_t SizeOfZeroFill;
    uint32_t Characteristics;
};

static_assert(sizeof(IMAGE_TLS_DIRECTORY32) == 24, "IMAGE_TLS_DIRECTORY32 is 24 bytes");
static_assert(sizeof(IMAGE_TLS_DIRECTORY64) == 40, "IMAGE_TLS_DIRECTORY64 is 40 bytes");

// One entry of the callback list: a virtual address, and where it lies in the image and the file.
struct TlsCallback {
    uint64_t virtualAddress = 0;
    bool hasRva = false;  // the address lies in the 4 GiB above the image base
    uint32_t rva = 0;
    uint32_t fileOffset = 0;  // rva translated through the section table
};

struct TlsDirectory : DirectoryPart {
    // The structure's fields, PE32's widened.
    uint64_t startAddressOfRawData = 0;
    uint64_t endAddressOfRawData = 0;
    uint64_t addressOfIndex = 0;
    uint64_t addressOfCallBacks = 0;
    uint32_t sizeOfZeroFill = 0;
    uint32_t characteristics = 0;
    // The callbacks up to the list's zero entry, in list order; empty when AddressOfCallBacks is 0.
    std::vector<TlsCallback> callbacks;
    std::string cut;  // set when the list shown ends before its zero entry: says why
};

// Linkers gather one callback per object that declares one, and real images hold one to a few;
// 1,024 leaves room for any image built from many such objects and bounds the list's output at
// about 100 KiB, whatever a list without its zero entry holds.
constexpr uint32_t kMaximumTlsCallbacks = 1024;

// Reads the directory and walks its callback list, read through the image's layout as the
// loader finds it: each pointer at the list's address less the image base, translated through
// the section table, until a zero pointer. The structure is read whole whatever the directory's
// size says, as the loader reads it. False, with the error set, when the image has no TLS
// directory or the file does not hold its structure; a list that cannot be read to its end keeps
// what was read, and cut says why it ends.
bool ReadTlsDirectory(const PeFile& pe, TlsDirectory& tls);

}  // namespace vantor
