// SPDX-License-Identifier: Apache-2.0
// The published names of the header values: machine types, subsystems, debug types and the flag
// bits of the characteristics fields, as the PE/COFF format documents them (the data directories'
// names are pe/data_directories.h's).
#pragma once

#include <cstdint>
#include <vector>

namespace vantor {

// The name of a value, or nullptr for a value the format does not name.
const char* MachineName(uint16_t machine);
const char* SubsystemName(uint16_t subsystem);
const char* DebugTypeName(uint32_t type);

// The names of the flag bits set in a characteristics field, lowest bit first; a set bit the
// format does not name is left out (the number shows it). A section's alignment, a 4-bit number
// inside its characteristics, is named after its flags.
std::vector<const char*> FileCharacteristicNames(uint16_t characteristics);
std::vector<const char*> DllCharacteristicNames(uint16_t characteristics);
std::vector<const char*> SectionCharacteristicNames(uint32_t characteristics);

// The Control Flow Guard flags set in a load configuration's GuardFlags
// ("IMAGE_GUARD_CF_INSTRUMENTED", ...). The top four bits, the size of the extra bytes of each
// guard function table entry, are a number and no flag.
std::vector<const char*> GuardFlagNames(uint32_t guardFlags);

// The name of a base relocation type ("IMAGE_REL_BASED_DIR64"), or nullptr for the types whose
// meaning depends on the machine (5 to 9) and those the format does not name.
const char* RelocationTypeName(uint32_t type);

}  // namespace vantor
