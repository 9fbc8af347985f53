// SPDX-License-Identifier: Apache-2.0
// A message formatted printf-style into a string, for the readers that keep one error text per
// part they read (the resource tree, the version record).
#pragma once

#include <string>

namespace vantor {

// At most 255 bytes: every message the readers write is one short sentence with a few numbers.
std::string MessageText(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace vantor
