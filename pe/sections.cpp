// SPDX-License-Identifier: Apache-2.0
// Section normalisation and RVA-to-file-offset translation. All arithmetic here is unsigned
// 32-bit and wraps modulo 2^32, as the loader's does; alignments are tested with a bit mask and
// need not be powers of two.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>

#include "pe/pe_file.h"

namespace vantor {

namespace {

constexpr char kAlignmentZero[] = "Section or File alignment is zero.";

uint32_t AlignUp(uint32_t value, uint32_t alignment) {
    if ((value & (alignment - 1)) == 0) return value;
    return (value / alignment + 1) * alignment;  // the product may wrap
}

uint32_t AlignDown(uint32_t value, uint32_t alignment) {
    if ((value & (alignment - 1)) == 0) return value;
    return (value / alignment) * alignment;
}

}  // namespace

bool PeFile::AdjustSectionHeaders() {
    // The copy exists even when the alignments turn out to be unusable.
    adjustedSectionHeaders = sectionHeaders;
    const uint32_t sectionAlignment = GetSectionAlignment();
    const uint32_t fileAlignment = GetFileAlignment();
    errorText[0] = '\0';
    if (sectionAlignment == 0 || fileAlignment == 0) return Fail(ErrorCode::kMalformed, kAlignmentZero);

    const uint32_t size = GetFileSize();
    for (std::size_t i = 0; i < adjustedSectionHeaders.size(); ++i) {
        IMAGE_SECTION_HEADER& section = adjustedSectionHeaders[i];
        uint32_t& virtualSize = section.Misc.VirtualSize;
        if (virtualSize == 0) {
            if (section.SizeOfRawData == 0) continue;  // an empty section stays as read
            virtualSize = section.SizeOfRawData;
        }
        if (section.SizeOfRawData == 0) section.PointerToRawData = 0;
        if (sectionAlignment < kPageSize) continue;

        virtualSize = AlignUp(virtualSize, sectionAlignment);
        const bool rawSizeRounded = (section.SizeOfRawData & (fileAlignment - 1)) != 0;
        section.SizeOfRawData = AlignUp(section.SizeOfRawData, fileAlignment);
        if (section.SizeOfRawData > virtualSize) section.SizeOfRawData = virtualSize;
        section.PointerToRawData = AlignDown(section.PointerToRawData, fileAlignment);

        // Only a size the loader derived (from a zero virtual size, or by rounding) is cut back
        // to the end of the file; a size given as a multiple of the alignment is kept.
        if (sectionHeaders[i].Misc.VirtualSize == 0 || rawSizeRounded) {
            const uint32_t rawEnd = section.PointerToRawData + section.SizeOfRawData;  // wraps
            if (rawEnd > size) {
                // Raw data that starts beyond the end of the file cannot be made to end there;
                // it keeps no bytes (the validator rejects such a section by its start alone).
                section.SizeOfRawData =
                    section.PointerToRawData < size ? size - section.PointerToRawData : 0;
            }
        }
    }
    return true;
}

void PeFile::IndexSections() {
    // A sweep over the starts and ends of the sections' virtual ranges, holding the entries open
    // at each point; the first of them in table order owns the range up to the next point. A
    // range whose end wraps holds no RVA (RvaToFileOffset's test needs start <= rva < end).
    struct Point {
        uint32_t at;
        uint32_t section;
        bool opens;
    };
    std::vector<Point> points;
    for (uint32_t index = 0; index < adjustedSectionHeaders.size(); ++index) {
        const IMAGE_SECTION_HEADER& section = adjustedSectionHeaders[index];
        const uint32_t end = section.VirtualAddress + section.Misc.VirtualSize;  // wraps
        if (section.VirtualAddress >= end) continue;
        points.push_back({section.VirtualAddress, index, true});
        points.push_back({end, index, false});
    }
    std::sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.at < b.at; });
    std::set<uint32_t> open;
    sectionSpans.clear();
    for (size_t i = 0; i < points.size();) {
        const uint32_t at = points[i].at;
        for (; i < points.size() && points[i].at == at; ++i) {
            if (points[i].opens) {
                open.insert(points[i].section);
            } else {
                open.erase(points[i].section);
            }
        }
        if (open.empty() || i == points.size()) continue;
        const uint32_t owner = *open.begin();
        if (!sectionSpans.empty() && sectionSpans.back().end == at && sectionSpans.back().section == owner) {
            sectionSpans.back().end = points[i].at;
        } else {
            sectionSpans.push_back({at, points[i].at, owner});
        }
    }
}

uint32_t PeFile::RvaToFileOffset(uint32_t rva) const {
    if (!sectionSpans.empty()) {
        auto after = std::upper_bound(sectionSpans.begin(), sectionSpans.end(), rva,
                                      [](uint32_t value, const SectionSpan& span) { return value < span.start; });
        if (after == sectionSpans.begin() || rva >= std::prev(after)->end) return rva;
        const IMAGE_SECTION_HEADER& section = adjustedSectionHeaders[std::prev(after)->section];
        return rva + (section.PointerToRawData - section.VirtualAddress);
    }
    for (const IMAGE_SECTION_HEADER& section : adjustedSectionHeaders) {
        const uint32_t start = section.VirtualAddress;
        const uint32_t end = start + section.Misc.VirtualSize;  // wraps
        if (start <= rva && rva < end) return rva + (section.PointerToRawData - start);
    }
    return rva;
}

uint32_t PeFile::GetEntryPointFileOffset() const {
    return RvaToFileOffset(GetAddressOfEntryPoint());
}

}  // namespace vantor
