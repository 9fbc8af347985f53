// SPDX-License-Identifier: Apache-2.0
#include "builder/export_builder.h"

#include <cstring>

namespace vantor::builder {

namespace {

// Appends the string and its terminating zero; returns where it starts.
uint32_t AppendString(std::vector<uint8_t>& bytes, const std::string& text) {
    const uint32_t offset = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return offset;
}

}  // namespace

// Indices count from 0 in call order; the ordinal an index stands for is base + index.
uint32_t ExportBuilder::AddFunction(uint32_t functionRva) {
    functions_.push_back({functionRva, false, {}});
    return static_cast<uint32_t>(functions_.size() - 1);
}

uint32_t ExportBuilder::AddForwarder(const std::string& forwarder) {
    functions_.push_back({0, true, forwarder});
    return static_cast<uint32_t>(functions_.size() - 1);
}

// functionIndex is an index into the export address table, not an ordinal.
void ExportBuilder::AddName(const std::string& name, uint16_t functionIndex) {
    names_.push_back({name, functionIndex});
}

// The three tables are sized up front and zero-filled; strings go after them. For example, 3
// functions and 2 names put the names table at 52, the ordinals at 60, and the DLL name at 64.
std::vector<uint8_t> ExportBuilder::Build() const {
    const uint32_t functionsOffset = sizeof(IMAGE_EXPORT_DIRECTORY);
    const uint32_t namesOffset = functionsOffset + 4 * static_cast<uint32_t>(functions_.size());
    const uint32_t ordinalsOffset = namesOffset + 4 * static_cast<uint32_t>(names_.size());
    std::vector<uint8_t> bytes(ordinalsOffset + 2 * names_.size(), 0);

    IMAGE_EXPORT_DIRECTORY header = {};
    // Strings are appended in this order: the DLL name, the function names, then the forwarder
    // strings.
    header.Name = rva + AppendString(bytes, dllName);
    header.Base = base;
    header.NumberOfFunctions = static_cast<uint32_t>(functions_.size());
    header.NumberOfNames = static_cast<uint32_t>(names_.size());
    header.AddressOfFunctions = rva + functionsOffset;
    header.AddressOfNames = rva + namesOffset;
    header.AddressOfNameOrdinals = rva + ordinalsOffset;

    for (size_t i = 0; i < names_.size(); ++i) {
        const uint32_t entry = static_cast<uint32_t>(i);
        // Names are written in the order AddName received them; Build does not sort them.
        PutU32(bytes, namesOffset + 4 * entry, rva + AppendString(bytes, names_[i].text));
        bytes[ordinalsOffset + 2 * entry] = static_cast<uint8_t>(names_[i].functionIndex);
        bytes[ordinalsOffset + 2 * entry + 1] = static_cast<uint8_t>(names_[i].functionIndex >> 8);
    }
    for (size_t i = 0; i < functions_.size(); ++i) {
        const Function& function = functions_[i];
        // A forwarder's entry holds the RVA of its string inside the directory.
        const uint32_t target = function.isForwarder ? rva + AppendString(bytes, function.forwarder) : function.rva;
        PutU32(bytes, functionsOffset + 4 * static_cast<uint32_t>(i), target);
    }

    // The header is copied in last, once the DLL name's position is known; until then its 40 bytes
    // are zeros.
    std::memcpy(bytes.data(), &header, sizeof header);
    return bytes;
}

void PutU32(std::vector<uint8_t>& bytes, uint32_t pos, uint32_t value) {
    // at() throws std::out_of_range if any of the four positions lies past the end.
    for (uint32_t i = 0; i < 4; ++i) bytes.at(pos + i) = static_cast<uint8_t>(value >> (8 * i));
}

void EditExportHeader(std::vector<uint8_t>& directory, const std::function<void(IMAGE_EXPORT_DIRECTORY&)>& edit) {
    IMAGE_EXPORT_DIRECTORY header;
    std::memcpy(&header, directory.data(), sizeof header);
    edit(header);
    std::memcpy(directory.data(), &header, sizeof header);
}

void PlaceExportDirectory(ImageBuilder& image, uint32_t directoryRva, const std::vector<uint8_t>& directory) {
    // The data directory's size spans all of the bytes, strings included.
    image.Place(image.FileOffsetOf(directoryRva), directory);
    image.SetDataDirectory(kExportDirectoryEntry, directoryRva, static_cast<uint32_t>(directory.size()));
}

}  // namespace vantor::builder
