// SPDX-License-Identifier: Apache-2.0
#include <expat.h>

#include <cstring>
#include <memory>

#include "json/manifest_xml.h"

namespace vantor {

namespace {

constexpr char kNoParser[] = "Not enough memory to parse the manifest";
constexpr char kElement[] = "requestedExecutionLevel";
constexpr char kNamespaceSeparator = '|';

// What the handlers share: the element found, and whether the parse was stopped at a document
// type declaration.
struct Parse {
    XML_Parser parser;
    ExecutionLevelRequest& request;
    bool documentType = false;
};

// Element names come as "namespace|local" when the element has a namespace.
const char* LocalName(const char* name) {
    const char* separator = std::strrchr(name, kNamespaceSeparator);
    return separator != nullptr ? separator + 1 : name;
}

void XMLCALL StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    ExecutionLevelRequest& request = static_cast<Parse*>(userData)->request;
    if (request.found || std::strcmp(LocalName(name), kElement) != 0) return;
    request.found = true;
    for (const XML_Char** attribute = attributes; attribute[0] != nullptr; attribute += 2) {
        if (std::strcmp(attribute[0], "level") == 0) {
            request.hasLevel = true;
            request.level = attribute[1];
        } else if (std::strcmp(attribute[0], "uiAccess") == 0) {
            request.hasUiAccess = true;
            request.uiAccess = attribute[1];
        }
    }
}

// Stops the parse before the declaration's entities are read (see kDocumentType).
void XMLCALL StartDocumentType(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    auto& parse = *static_cast<Parse*>(userData);
    parse.documentType = true;
    XML_StopParser(parse.parser, XML_FALSE);
}

}  // namespace

bool ReadExecutionLevel(ByteView manifest, ExecutionLevelRequest& request, std::string& error, ErrorCode& code) {
    request = ExecutionLevelRequest{};
    const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, kNamespaceSeparator), XML_ParserFree);
    if (!parser) {
        error = kNoParser;
        code = ErrorCode::kOutOfMemory;
        return false;
    }
    Parse parse{parser.get(), request};
    XML_SetUserData(parser.get(), &parse);
    XML_SetStartElementHandler(parser.get(), StartElement);
    XML_SetStartDoctypeDeclHandler(parser.get(), StartDocumentType);
    // The manifest is at most the reader's cap (far below INT_MAX), parsed in one piece.
    if (XML_Parse(parser.get(), reinterpret_cast<const char*>(manifest.data), static_cast<int>(manifest.size),
                  XML_TRUE) != XML_STATUS_OK) {
        request = ExecutionLevelRequest{};
        error = parse.documentType ? kDocumentType : kNotWellFormed;
        code = parse.documentType ? ErrorCode::kLimit : ErrorCode::kMalformed;
        return false;
    }
    return true;
}

}  // namespace vantor
