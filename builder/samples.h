// SPDX-License-Identifier: Apache-2.0
// The bundled sample images, built in code so that anyone can regenerate them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::builder {

struct Sample {
    std::string fileName;
    std::vector<uint8_t> bytes;
};

// Every bundled sample: a PE32 DLL and a PE32+ executable, both valid; a PE32+ executable that
// breaks a section rule; a PE32+ executable with a Rich header, a CodeView record and a
// certificate table; a PE32+ executable with TLS callbacks, a load configuration, base
// relocations, an exception table and version records in two languages; a text file; and a zip
// archive of some of them, with a zip inside it.
std::vector<Sample> BuildSamples();

}  // namespace vantor::builder
