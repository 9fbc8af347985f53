// SPDX-License-Identifier: Apache-2.0
#include "pe/message_text.h"

#include <cstdarg>
#include <cstdio>

namespace vantor {

// Formats into a 256-byte stack buffer. vsnprintf cuts a longer message and still ends it with a
// zero byte.
std::string MessageText(const char* format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

}  // namespace vantor
