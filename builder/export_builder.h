// SPDX-License-Identifier: Apache-2.0
// Builds the bytes of an export directory for a given RVA, laid out as linkers lay it out: the
// 40-byte directory, the export address table, the name pointer table, the ordinal table, the
// DLL name, the function names and the forwarder strings, one after the other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pe/pe_format.h"
#include "builder/image_builder.h"

namespace vantor::builder {

class ExportBuilder {
public:
    explicit ExportBuilder(uint32_t directoryRva) : rva(directoryRva) {}

    // Appends an export address table entry; an RVA of 0 leaves an unused ordinal. Returns its
    // index, for AddName.
    uint32_t AddFunction(uint32_t functionRva);
    // Appends an entry that points at this forwarder string ("DLL.Function"), which is laid out
    // inside the directory. The string is taken as bytes: it may hold any of them.
    uint32_t AddForwarder(const std::string& forwarder);
    // Appends a name pointer table entry and its ordinal table entry.
    void AddName(const std::string& name, uint16_t functionIndex);

    // Lays the directory out and returns its bytes.
    std::vector<uint8_t> Build() const;

    uint32_t rva;
    uint32_t base = 1;
    std::string dllName = "sample.dll";

private:
    struct Function {
        uint32_t rva;
        bool isForwarder;
        std::string forwarder;
    };
    struct Name {
        std::string text;
        uint16_t functionIndex;
    };
    std::vector<Function> functions_;
    std::vector<Name> names_;
};

// Writes a little-endian value into bytes that already hold its four positions.
void PutU32(std::vector<uint8_t>& bytes, uint32_t pos, uint32_t value);

// Rewrites the 40-byte header at the start of directory bytes, for hostile directories.
void EditExportHeader(std::vector<uint8_t>& directory, const std::function<void(IMAGE_EXPORT_DIRECTORY&)>& edit);

// Places directory bytes at the file offset of `directoryRva` and points data directory 0 at them.
void PlaceExportDirectory(ImageBuilder& image, uint32_t directoryRva, const std::vector<uint8_t>& directory);

}  // namespace vantor::builder
