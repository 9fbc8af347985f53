// SPDX-License-Identifier: Apache-2.0
// The exception directory (data directory 3) of x64 images: one RUNTIME_FUNCTION record per
// function that has unwind information, which the system searches by address when it unwinds
// the stack.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/directory_part.h"
#include "pe/pe_file.h"

namespace vantor {

// IMAGE_RUNTIME_FUNCTION_ENTRY of x64. UnwindData is the RVA of the function's UNWIND_INFO; with
// its lowest bit set, of a further record whose unwind information the function shares.
struct RUNTIME_FUNCTION {
    uint32_t BeginAddress;
    uint32_t EndAddress;
    uint32_t UnwindData;
};
static_assert(sizeof(RUNTIME_FUNCTION) == 12, "RUNTIME_FUNCTION is 12 bytes");

struct ExceptionDirectory : DirectoryPart {
    uint32_t functionCount = 0;  // the whole records read: Size / 12 unless the file ends first
    bool sorted = true;          // each record's BeginAddress lies above the one before it
    bool insideImage = true;     // each record's range is not empty and ends within SizeOfImage
    // The versions (the low 3 bits of the first byte) of the UNWIND_INFO structures the records
    // point at, each once, ascending; unwindInfoOutsideFile counts those the file does not hold.
    std::vector<uint8_t> unwindVersions;
    uint32_t unwindInfoOutsideFile = 0;
    std::string cut;  // set when the cap below cut the unwind information looked at: says so
};

// The largest real images carry a few hundred thousand functions; the unwind information of the
// first 1,048,576 records is looked at (its addresses take 4 MiB), and cut says when there are
// more. The record counts and checks cover every record.
constexpr uint32_t kMaximumUnwindLookups = 1u << 20;

// Reads the records of an x64 image through a file window, in one pass, then the first byte of
// each UNWIND_INFO they name, in address order. False, with the error set, when the image has no
// exception directory, is not an x64 image (kUnsupported: other machines' records differ), or the
// directory starts outside the file; true otherwise, the error then set when the file ends
// before the directory does (the counts describe the records before that).
bool ReadExceptionDirectory(const PeFile& pe, ExceptionDirectory& exceptions);

}  // namespace vantor
