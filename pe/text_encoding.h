// SPDX-License-Identifier: Apache-2.0
// Text from resources as UTF-8. Resource names and version strings are UTF-16LE in the file and a
// manifest is meant to be UTF-8, but any of them may hold bytes that are neither: each fault is
// written as U+FFFD, the replacement character, so that the text is always valid UTF-8 and every
// well-formed part comes through unchanged.
#pragma once

#include <string>

#include "pe/byte_view.h"

namespace vantor {

// The UTF-16LE code units of bytes as UTF-8. A surrogate without its partner becomes one U+FFFD,
// and so does a last byte that makes no whole unit (an odd length). A zero unit is kept.
std::string Utf16ToUtf8(ByteView bytes);

// The bytes as UTF-8: each byte that starts no well-formed sequence (overlong forms, surrogates
// and code points above U+10FFFF included) becomes one U+FFFD.
std::string RepairedUtf8(ByteView bytes);

}  // namespace vantor
