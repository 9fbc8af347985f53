// SPDX-License-Identifier: Apache-2.0
// The vantor-json member of a managed image: `dotnet`, its CLR header and metadata.
#pragma once

#include "json/object_writer.h"
#include "pe/pe_file.h"

namespace vantor {

// Writes `dotnet` into the object when the image has a CLR header; an image without one is no
// managed image and gets no member.
void WriteDotnetMembers(const PeFile& pe, ObjectWriter& object);

}  // namespace vantor
