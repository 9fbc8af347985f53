// SPDX-License-Identifier: Apache-2.0
// What vantor-json reads from an application manifest with an XML parser: the execution level
// the program asks for. Expat does the parsing on POSIX systems, the system's XmlLite on Windows.
#pragma once

#include <string>

#include "pe/byte_view.h"

namespace vantor {

// The first requestedExecutionLevel element (in any namespace) and its two attributes.
struct ExecutionLevelRequest {
    bool found = false;
    bool hasLevel = false;
    std::string level;
    bool hasUiAccess = false;
    std::string uiAccess;
};

// Parses the manifest's bytes as an XML document. False when they are not well-formed XML (or the
// parser is not available: error says which); request holds the element when true.
bool ReadExecutionLevel(ByteView manifest, ExecutionLevelRequest& request, std::string& error);

}  // namespace vantor
