// SPDX-License-Identifier: Apache-2.0
// Lays out a resource tree in an image made with ImageBuilder, as linkers do: the directories
// (the root, each type's directory of names, each name's directory of languages), the data
// entries, the counted UTF-16 names and the data, in one section. Also encodes version records
// block by block. Every length can be overridden, and the layout reports where each part lies,
// so that a test breaks one field with ImageBuilder::Place*.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "builder/image_builder.h"

namespace vantor::builder {

// A directory entry's name: the string when it is not empty, else the number.
struct ResourceKey {
    uint32_t id = 0;
    std::u16string name;
};

struct ResourceLanguage {
    uint32_t language = 0;
    std::vector<uint8_t> data;
    uint32_t codePage = 0;
};

struct ResourceName {
    ResourceKey key;
    std::vector<ResourceLanguage> languages;
};

struct ResourceType {
    ResourceKey key;
    std::vector<ResourceName> names;
};

// A type with one name in one language: the most common shape.
ResourceType SingleResource(ResourceKey type, ResourceKey name, uint32_t language, std::vector<uint8_t> data,
                            uint32_t codePage = 0);

struct ResourceLayout {
    uint32_t rva;
    uint32_t fileOffset;
    uint32_t size;
    // Offsets from the root: the root (0), each type's directory of names in order, then each
    // name's directory of languages in tree order; and each language's data entry.
    std::vector<uint32_t> directories;
    std::vector<uint32_t> dataEntries;
};

// Adds a section ".rsrc" at rva (its raw data right after the image's last raw data) holding the
// tree, and points data directory entry 2 at it.
ResourceLayout PlaceResourceSection(ImageBuilder& image, uint32_t rva, const std::vector<ResourceType>& types);

// One block of a version record: key, value and children, each part on a 4-byte boundary. The
// lengths are the true ones unless given.
struct VersionBlock {
    std::u16string key;
    std::vector<uint8_t> value;
    uint16_t type = 1;  // 1: the value is text (its length counted in 16-bit units), 0: binary
    std::vector<VersionBlock> children;
    std::optional<uint16_t> length;
    std::optional<uint16_t> valueLength;
};

// A block with its true lengths.
VersionBlock MakeVersionBlock(std::u16string key, std::vector<uint8_t> value, uint16_t type,
                              std::vector<VersionBlock> children = {});

std::vector<uint8_t> EncodeVersionBlock(const VersionBlock& block);

// Text as UTF-16LE bytes with the terminating zero unit.
std::vector<uint8_t> Utf16Text(const std::u16string& text);

// A VS_FIXEDFILEINFO with the signature, the versions given as four 16-bit parts each, and the
// flags, operating system and file type fields.
std::vector<uint8_t> FixedFileInfo(const uint16_t (&fileVersion)[4], const uint16_t (&productVersion)[4],
                                   uint32_t fileFlags, uint32_t fileOs, uint32_t fileType, uint32_t fileSubtype);

}  // namespace vantor::builder
