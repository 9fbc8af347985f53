// SPDX-License-Identifier: Apache-2.0
// The front end of vantor-json: one JSON object per file named on the command line or, for "-",
// on standard input, one per line.
#pragma once

#include <cstdio>

#include "pe/file_io.h"

namespace vantor {

// Runs vantor-json as the program would for these arguments (argv[0] is the program's name),
// reading "-" names from `in`, writing the objects on `out` and complaints on `err`. Returns the
// exit status: 0 when every file loaded and everything was written, else 1.
int RunVantorJson(int argc, const PathChar* const* argv, std::FILE* in, std::FILE* out, std::FILE* err);

}  // namespace vantor
