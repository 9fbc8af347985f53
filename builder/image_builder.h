// SPDX-License-Identifier: Apache-2.0
// Builds PE32 and PE32+ images in memory for tests and samples. Every header field is a public
// member that a test may override after the helpers have filled it; raw bytes can be placed
// anywhere in the file, over headers too, so that each malformed image is a few lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_format.h"

namespace vantor::builder {

class ImageBuilder {
public:
    enum class Kind { Pe32, Pe32Plus };

    explicit ImageBuilder(Kind kind = Kind::Pe32);

    // Appends a section entry and, when sizeOfRawData is non-zero, zero bytes for its raw data.
    // Keeps NumberOfSections and SizeOfImage in step; returns the new entry for overrides.
    IMAGE_SECTION_HEADER& AddSection(const char* name, uint32_t virtualAddress, uint32_t virtualSize,
                                     uint32_t pointerToRawData, uint32_t sizeOfRawData,
                                     uint32_t characteristics = 0x60000020);

    // Raw bytes at a file offset, written last, over anything else.
    void Place(uint32_t offset, const std::vector<uint8_t>& bytes);
    void PlaceU16(uint32_t offset, uint16_t value);
    void PlaceU32(uint32_t offset, uint32_t value);
    void PlaceU64(uint32_t offset, uint64_t value);
    void PlaceString(uint32_t offset, const std::string& text);  // with its terminating zero

    // The file offset of an RVA through the section table as it stands (no normalisation);
    // an RVA in no section comes back unchanged.
    uint32_t FileOffsetOf(uint32_t rva) const;

    void SetDataDirectory(uint32_t index, uint32_t virtualAddress, uint32_t size);

    // Calls edit with the optional header of the image's kind, for fields both kinds share.
    template <typename Edit>
    void EditOptionalHeader(Edit edit) {
        if (kind == Kind::Pe32Plus) {
            edit(optionalHeader64);
        } else {
            edit(optionalHeader32);
        }
    }

    std::vector<uint8_t> Build() const;

    Kind kind;
    IMAGE_DOS_HEADER dosHeader = {};
    uint32_t peSignature = kNtSignature;
    IMAGE_FILE_HEADER fileHeader = {};
    IMAGE_OPTIONAL_HEADER32 optionalHeader32 = {};
    IMAGE_OPTIONAL_HEADER64 optionalHeader64 = {};
    std::vector<IMAGE_SECTION_HEADER> sections;
    // 0: the file is as long as its headers, raw data and placed bytes need. Otherwise the
    // exact length: shorter cuts the image, longer pads it with zeros.
    uint32_t fileSize = 0;

private:
    struct Placement {
        uint32_t offset;
        std::vector<uint8_t> bytes;
    };
    std::vector<Placement> placements_;
};

// Writes bytes to a file, replacing it; returns false when the file cannot be written.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace vantor::builder
