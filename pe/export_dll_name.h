// SPDX-License-Identifier: Apache-2.0
// The name that an export directory gives its own DLL ("KERNEL32.dll"), which the loader does not
// need and linkers write anyway: the name the DLL was built as, whatever its file is called now.
#pragma once

#include <cstdint>
#include <string>

#include "pe/pe_file.h"

namespace vantor {

// A DLL's name is a file name, at most 255 characters on Windows' file systems: the name is read
// up to 255 bytes, and a longer one is cut there.
constexpr uint32_t kMaximumExportDllName = 255;

// Reads the zero-terminated name at the directory's Name RVA, translated through the section
// table (a name that the end of the file cuts short is kept). False when Name is 0 or its offset
// lies at or past the end of the file.
bool ReadExportDllName(const PeFile& pe, const IMAGE_EXPORT_DIRECTORY& header, std::string& name);

}  // namespace vantor
