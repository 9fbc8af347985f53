// SPDX-License-Identifier: Apache-2.0
// The resource tree: its three levels (type, name, language) read into records, one per type with
// one entry per name and language. The records hold what the tree says; the version record and
// the manifest are read from an entry's data by their own readers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pe/error_code.h"

namespace vantor {

class PeFile;

// A directory entry's name: a number, or a string from the file (UTF-16 there, UTF-8 here, written
// by the rule of pe/text_encoding.h). A string is read once and shared by every entry it names:
// one name may stand above thousands of entries.
struct ResourceId {
    bool isString = false;
    uint32_t number = 0;
    std::shared_ptr<const std::string> text;  // set when isString

    const std::string& Text() const;
};

// One resource: a name with one language, and where its data lies. When the entry cannot be read
// or its data does not lie whole in the file, error says why and the numbers after the ids are
// zero.
struct ResourceEntry {
    ResourceId name;
    bool hasLanguage = false;  // false when the entry broke before its language level was read
    ResourceId language;
    uint32_t dataRva = 0;
    uint32_t fileOffset = 0;
    uint32_t size = 0;
    uint32_t codePage = 0;
    std::optional<ReadError> error;
};

// One type with its entries in the tree's order; error is set when its directory of names cannot
// be read (the entries are then empty).
struct ResourceType {
    ResourceId id;
    std::vector<ResourceEntry> entries;
    std::optional<ReadError> error;
};

struct ResourceTree {
    uint32_t rva = 0;
    uint32_t size = 0;
    uint32_t fileOffset = 0;
    std::vector<ResourceType> types;
    std::string cut;  // set when a cap of the walk (entries, or the names' units) cut the tree: says so
};

// The published resource types that matter to readers of the tree.
constexpr uint32_t kVersionResource = 16;   // RT_VERSION
constexpr uint32_t kManifestResource = 24;  // RT_MANIFEST

// Whether the image has a resource directory (data directory entry 2 with a non-zero address).
bool HasResourceDirectory(const PeFile& pe);

// Walks the tree of an image that has a resource directory. Returns an error only when the root
// directory cannot be read; any later fault is kept in the record of the part it breaks, and the
// rest of the tree is read.
std::optional<ReadError> ReadResourceTree(const PeFile& pe, ResourceTree& tree);

// The published name of a numbered resource type ("RT_ICON"), or nullptr for a number without one.
const char* PublishedResourceTypeName(uint32_t type);

// The first limit bytes of an entry's data (all of them when it holds fewer); the walk has
// checked that the data lies in the file. An error when the read fails.
std::optional<ReadError> ReadResourceData(const PeFile& pe, const ResourceEntry& entry, uint32_t limit,
                                          std::vector<uint8_t>& data);

}  // namespace vantor
