// SPDX-License-Identifier: Apache-2.0
#include "pe/export_dll_name.h"

#include "pe/file_reads.h"

namespace vantor {

bool ReadExportDllName(const PeFile& pe, const IMAGE_EXPORT_DIRECTORY& header, std::string& name) {
    if (header.Name == 0) return false;
    // The extra byte leaves room for a zero after a name of the full 255 bytes; the assignment
    // copies up to that zero.
    char field[kMaximumExportDllName + 1];
    // On either false return, name keeps what it held.
    if (!ReadName(pe, pe.RvaToFileOffset(header.Name), field)) return false;
    name = field;
    return true;
}

}  // namespace vantor
