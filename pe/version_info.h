// SPDX-License-Identifier: Apache-2.0
// The version record (VS_VERSIONINFO), read from the data of a version resource: the fixed part,
// every string table with its strings, and the translations under VarFileInfo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/byte_view.h"
#include "pe/error_code.h"

namespace vantor {

// VS_FIXEDFILEINFO, past its signature and structure version.
struct FixedFileInfo {
    uint32_t fileVersionMs = 0;
    uint32_t fileVersionLs = 0;
    uint32_t productVersionMs = 0;
    uint32_t productVersionLs = 0;
    uint32_t fileFlagsMask = 0;
    uint32_t fileFlags = 0;
    uint32_t fileOs = 0;
    uint32_t fileType = 0;
    uint32_t fileSubtype = 0;
};

// A key and its value; error alone is set when the block could not be read.
struct VersionString {
    std::string key;
    std::string value;
    std::optional<ReadError> error;
};

// A StringTable: its key (eight hex digits, language then code page) and its strings. error
// alone is set when the block could not be read.
struct VersionStringTable {
    std::string key;
    bool hasLanguage = false;  // the key is eight hex digits
    uint16_t language = 0;
    uint16_t codePage = 0;
    std::vector<VersionString> strings;
    std::optional<ReadError> error;
};

struct VersionTranslation {
    uint16_t language = 0;
    uint16_t codePage = 0;
};

struct VersionRecord {
    bool hasFixedInfo = false;  // false: the record has no fixed part, or fixedInfoError says why it is unreadable
    FixedFileInfo fixedInfo;
    std::optional<ReadError> fixedInfoError;
    // The string tables of every StringFileInfo block in order. A block of the record itself that
    // cannot be read ends the list with an element that holds its error.
    std::vector<VersionStringTable> stringTables;
    std::vector<VersionTranslation> translations;
    std::optional<ReadError> translationsError;  // set when a Translation value could not be read whole
};

// Reads the record from a version resource's data. An error when the data does not start with a
// VS_VERSION_INFO block that fits in it; a later block that does not fit is kept in the record of
// the part it breaks. Every error breaks the record's own rules (code malformed): the data it
// reads lies in the file.
std::optional<ReadError> ReadVersionRecord(ByteView data, VersionRecord& record);

}  // namespace vantor
