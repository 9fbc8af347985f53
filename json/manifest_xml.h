// SPDX-License-Identifier: Apache-2.0
// What vantor-json reads from an application manifest with an XML parser: the execution level
// the program asks for. Expat does the parsing on POSIX systems, the system's XmlLite on Windows.
#pragma once

#include <string>

#include "pe/byte_view.h"
#include "pe/error_code.h"

namespace vantor {

// The first requestedExecutionLevel element (in any namespace) and its two attributes.
struct ExecutionLevelRequest {
    bool found = false;
    bool hasLevel = false;
    std::string level;
    bool hasUiAccess = false;
    std::string uiAccess;
};

// The messages both parsers give.
constexpr char kNotWellFormed[] = "The manifest is not well-formed XML";
// A document type declaration may define entities that expand a few hundred bytes into megabytes
// of attribute text, past what the cap on the manifest's length holds. Manifests have none (the
// system's loader of manifests needs none), so the parse stops at one, before its entities are
// read, on every platform.
constexpr char kDocumentType[] = "The manifest holds a document type declaration, which manifests have none of; it is not parsed";

// Parses the manifest's bytes as an XML document. False when they are not well-formed XML, hold a
// document type declaration, or the parser is not available: error says which, and code why;
// request holds the element when true.
bool ReadExecutionLevel(ByteView manifest, ExecutionLevelRequest& request, std::string& error, ErrorCode& code);

}  // namespace vantor
