// SPDX-License-Identifier: Apache-2.0
#include "builder/image_builder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vantor::builder {

namespace {

// Build writes the PE signature at this offset, the file header 4 bytes later and the optional
// header 24 bytes later.
constexpr uint32_t kPeOffset = 0x80;

// Rounds value up to a multiple of alignment, for example AlignUp(0x1234, 0x1000) = 0x2000. An
// alignment of 0 returns value unchanged rather than dividing by zero.
uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// A template, so one body fills the fields that PE32 and PE32+ optional headers share by name.
// SizeOfImage starts at one page, and AddSection only ever raises it.
template <typename Header>
void FillCommonOptionalFields(Header& h) {
    h.MajorLinkerVersion = 2;
    h.MinorLinkerVersion = 40;
    h.SectionAlignment = 0x1000;
    h.FileAlignment = 0x200;
    h.MajorOperatingSystemVersion = 6;
    h.MajorSubsystemVersion = 6;
    h.SizeOfImage = 0x1000;
    h.SizeOfHeaders = 0x400;
    h.Subsystem = 3;  // console
    h.SizeOfStackReserve = 0x100000;
    h.SizeOfStackCommit = 0x1000;
    h.SizeOfHeapReserve = 0x100000;
    h.SizeOfHeapCommit = 0x1000;
    h.NumberOfRvaAndSizes = kNumberOfDirectoryEntries;
}

// Copies only as much as fits in image. An offset at or past the end writes nothing, and a run
// that crosses the end is cut, so a fileSize shorter than the content truncates the image instead
// of writing past the buffer.
template <typename T>
void PutBytes(std::vector<uint8_t>& image, uint32_t offset, const T* data, size_t size) {
    if (offset >= image.size()) return;
    const size_t count = std::min<size_t>(size, image.size() - offset);
    std::memcpy(image.data() + offset, data, count);
}

}  // namespace

ImageBuilder::ImageBuilder(Kind imageKind) : kind(imageKind) {
    dosHeader.e_magic = kDosSignature;
    dosHeader.e_cblp = 0x90;
    dosHeader.e_cp = 3;
    dosHeader.e_cparhdr = 4;
    dosHeader.e_maxalloc = 0xFFFF;
    dosHeader.e_sp = 0xB8;
    dosHeader.e_lfarlc = 0x40;
    dosHeader.e_lfanew = kPeOffset;

    if (kind == Kind::Pe32Plus) {
        fileHeader.Machine = 0x8664;
        // Build finds the section table through this field, not through the struct size. A test
        // that changes it moves the section table while the optional header stays where it is.
        fileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER64);
        fileHeader.Characteristics = 0x0022;  // executable, large address aware
        optionalHeader64.Magic = kPe32PlusMagic;
        optionalHeader64.ImageBase = 0x140000000ull;
        FillCommonOptionalFields(optionalHeader64);
    } else {
        fileHeader.Machine = 0x14C;
        fileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
        fileHeader.Characteristics = 0x0102;  // executable, 32-bit machine
        optionalHeader32.Magic = kPe32Magic;
        optionalHeader32.ImageBase = 0x400000;
        FillCommonOptionalFields(optionalHeader32);
    }
    fileHeader.TimeDateStamp = 0x5F000000;
}

IMAGE_SECTION_HEADER& ImageBuilder::AddSection(const char* name, uint32_t virtualAddress,
                                               uint32_t virtualSize, uint32_t pointerToRawData,
                                               uint32_t sizeOfRawData, uint32_t characteristics) {
    IMAGE_SECTION_HEADER section = {};
    // Copies at most kShortNameSize bytes with no terminator added. The rest of the name stays
    // zero because section is zero-initialised.
    std::memcpy(section.Name, name, std::min<size_t>(std::strlen(name), kShortNameSize));
    section.Misc.VirtualSize = virtualSize;
    section.VirtualAddress = virtualAddress;
    section.SizeOfRawData = sizeOfRawData;
    section.PointerToRawData = pointerToRawData;
    section.Characteristics = characteristics;
    sections.push_back(section);
    fileHeader.NumberOfSections = static_cast<uint16_t>(sections.size());
    // The zero run is an ordinary placement, so Build's length covers the raw data. Placements are
    // written in call order, so adding a section after a Place over the same range zeroes those
    // bytes.
    if (sizeOfRawData != 0) Place(pointerToRawData, std::vector<uint8_t>(sizeOfRawData, 0));
    EditOptionalHeader([&](auto& h) {
        // SizeOfImage only grows. A section at 0x1000 with VirtualSize 0x234 gives AlignUp(0x1234,
        // 0x1000) = 0x2000.
        h.SizeOfImage = std::max(h.SizeOfImage, AlignUp(virtualAddress + virtualSize, h.SectionAlignment));
    });
    // The reference points into the vector, so the next AddSection may reallocate it and leave the
    // reference dangling.
    return sections.back();
}

void ImageBuilder::Place(uint32_t offset, const std::vector<uint8_t>& bytes) {
    // Nothing is written yet; Build writes every placement, in call order, after the headers and
    // section table.
    placements_.push_back({offset, bytes});
}

void ImageBuilder::PlaceU16(uint32_t offset, uint16_t value) {
    Place(offset, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

void ImageBuilder::PlaceU32(uint32_t offset, uint32_t value) {
    std::vector<uint8_t> bytes(4);
    // Little-endian, low byte first: 0x12345678 becomes 78 56 34 12.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Place(offset, bytes);
}

void ImageBuilder::PlaceU64(uint32_t offset, uint64_t value) {
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Place(offset, bytes);
}

void ImageBuilder::PlaceString(uint32_t offset, const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    Place(offset, bytes);
}

uint32_t ImageBuilder::FileOffsetOf(uint32_t rva) const {
    for (const IMAGE_SECTION_HEADER& section : sections) {
        // The larger of the two sizes counts. An RVA in a virtual tail beyond the raw data still
        // maps to an offset past that data. Sections are tried in table order, and the first match
        // wins.
        const uint32_t size = std::max(section.Misc.VirtualSize, section.SizeOfRawData);
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < size)
            return rva - section.VirtualAddress + section.PointerToRawData;
    }
    return rva;
}

void ImageBuilder::SetDataDirectory(uint32_t index, uint32_t virtualAddress, uint32_t size) {
    EditOptionalHeader([&](auto& h) {
        h.DataDirectory[index].VirtualAddress = virtualAddress;
        h.DataDirectory[index].Size = size;
    });
}

std::vector<uint8_t> ImageBuilder::Build() const {
    const uint32_t peOffset = static_cast<uint32_t>(dosHeader.e_lfanew);
    // The 24 bytes are the 4-byte signature plus the 20-byte file header.
    const uint32_t optionalOffset = peOffset + 24;
    const uint32_t optionalSize =
        kind == Kind::Pe32Plus ? sizeof optionalHeader64 : sizeof optionalHeader32;
    const uint32_t sectionTableOffset = optionalOffset + fileHeader.SizeOfOptionalHeader;

    // The length is the furthest end among the DOS header, optional header, section table and
    // placed bytes.
    size_t length = std::max<size_t>(sizeof dosHeader, optionalOffset + optionalSize);
    length = std::max<size_t>(length, sectionTableOffset + sections.size() * sizeof(IMAGE_SECTION_HEADER));
    for (const Placement& placement : placements_)
        length = std::max<size_t>(length, size_t{placement.offset} + placement.bytes.size());
    // A non-zero fileSize replaces the computed length; PutBytes then cuts anything beyond it.
    if (fileSize != 0) length = fileSize;

    std::vector<uint8_t> image(length, 0);
    PutBytes(image, 0, &dosHeader, sizeof dosHeader);
    PutBytes(image, peOffset, &peSignature, sizeof peSignature);
    PutBytes(image, peOffset + 4, &fileHeader, sizeof fileHeader);
    if (kind == Kind::Pe32Plus) {
        PutBytes(image, optionalOffset, &optionalHeader64, sizeof optionalHeader64);
    } else {
        PutBytes(image, optionalOffset, &optionalHeader32, sizeof optionalHeader32);
    }
    for (size_t i = 0; i < sections.size(); ++i) {
        PutBytes(image, static_cast<uint32_t>(sectionTableOffset + i * sizeof(IMAGE_SECTION_HEADER)),
                 &sections[i], sizeof(IMAGE_SECTION_HEADER));
    }
    // Placements go last, in call order, so they override headers and section entries, and a later
    // placement wins where two overlap.
    for (const Placement& placement : placements_)
        PutBytes(image, placement.offset, placement.bytes.data(), placement.bytes.size());
    return image;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // Mode wb truncates an existing file.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose runs even after a short write, and a failed close (where buffered data may not have
    // reached the file) also yields false.
    return std::fclose(file) == 0 && written;
}

}  // namespace vantor::builder
