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

}  // namespace vantor
