// SPDX-License-Identifier: Apache-2.0
// The check that what a program wrote to standard output reached it.
#pragma once

#include <cstdio>

namespace vantor {

// Flushes `out` and tells whether everything written to it so far got through. When it did not,
// writes "<program>: error writing standard output: <reason>" on `err`, except when the reader
// has gone away (a closed pipe): like every filter, the program then ends quietly.
bool FlushOutput(std::FILE* out, const char* program, std::FILE* err);

}  // namespace vantor
