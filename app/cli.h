// SPDX-License-Identifier: Apache-2.0
// The command-line front end: banner, usage, argument checks and the command table.
#pragma once

#include <cstdio>

#include "pe/file_io.h"

namespace vantor {

// Runs one command as the program would for these arguments (argv[0] is the program's name),
// printing everything on `out`; returns the exit status, 0 or 1.
int RunVantor(int argc, const PathChar* const* argv, std::FILE* out);

}  // namespace vantor
