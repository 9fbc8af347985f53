// SPDX-License-Identifier: Apache-2.0
// The image validator: a fixed, ordered list of loader-style rules over the headers and the
// adjusted section table. Each rule states what the loader relies on and fails with its own
// message; the first rule broken is the verdict, and the anomalies list every rule broken.
// Nothing is read from the file here.
//
// Sizes are counted in the loader's 4096-byte pages whatever the image's alignments. Header and
// section arithmetic is unsigned 32-bit and wraps, as the loader's does, except where noted:
// addresses are 64-bit, and the end of a section's raw data must not wrap.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>

#include "pe/pe_file.h"

namespace vantor {

namespace {

constexpr char kNotLoaded[] = "LoadFile must be called before Valid PE function.";
constexpr char kMachineZero[] = "File header machine field is zero.";
constexpr char kOptionalHeaderSizeZero[] = "Size of optional header is zero.";
constexpr char kNotExecutable[] = "Not a valid executable image.";
constexpr char kPeOffsetNotDwordAligned[] = "PE offset is not dword aligned.";
constexpr char kImageTooLarge[] = "Image size is greater than 0x77000000.";
constexpr char kAlignmentZero[] = "File or Section alignment is zero.";
constexpr char kSectionAlignmentBelowFileAlignment[] = "Section alignment is less than file alignment.";
constexpr char kFileAlignmentNot512[] =
    "File alignment is not 512 aligned since file alignment is not equal to section alignment.";
constexpr char kFileAlignmentNotPowerOfTwo[] = "File alignment is not power of 2.";
constexpr char kImageBaseNot64K[] = "Image Base is not 64K aligned.";
constexpr char kHeadersOnly[] = "All head but no body.";
constexpr char kSectionOutsideFile[] = "Section %d cannot pass outside of file.";
constexpr char kSectionNotAsInFile[] =
    "Section %d VA not equal to Pointer Raw Data or Size of Raw Data is less than section Virtual "
    "Size since section alignment is less than 4096.";
constexpr char kSectionNotValid[] = "Section %d not valid.";
constexpr char kImageTooLargeForSections[] = "Section alignment divided 4096 is less or equal to image pages.";
constexpr char kImportTableOutsideSections[] = "Import table RVA not found in any of the sections.";

constexpr uint32_t kLargestImageSize = 0x77000000;
constexpr uint32_t kPageShift = 12;
constexpr uint32_t kRawDataAlignmentMask = 0x1FF;  // 512 bytes
constexpr uint64_t kImageBaseAlignmentMask = 0xFFFF;  // 64 KiB

// True when rva lies in the part of the section that the file backs.
bool HoldsInRawData(const IMAGE_SECTION_HEADER& section, uint32_t rva) {
    const uint32_t end = section.VirtualAddress + section.SizeOfRawData;  // wraps
    return section.VirtualAddress <= rva && rva < end;
}

}  // namespace

bool PeFile::ValidPE() {
    // Every rule reads what LoadFile has read.
    if (!isLoaded) return Fail(ErrorCode::kUnreadable, kNotLoaded);
    // A load that broke a rule of the headers is the verdict, as vantor gives it.
    if (brokenHeaderRule) return Fail(brokenHeaderRule->code, "%s", brokenHeaderRule->message.c_str());
    bool valid = true;
    ForEachBrokenRule([&](const BrokenRule& rule) {
        valid = Fail(ErrorCode::kMalformed, "%s", rule.message.c_str());
        return false;  // the first rule broken ends the check
    });
    return valid;
}

void PeFile::ForEachBrokenRule(const std::function<bool(const BrokenRule&)>& visit) const {
    if (!isLoaded) return;
    // Each rule broken is reported; `broken` returns whether to go on.
    const auto broken = [&](const char* code, const char* message, int section = 0) {
        char text[sizeof errorText];
        std::snprintf(text, sizeof text, message, section);
        return visit({code, text, section});
    };

    // The image names the machine it was built for.
    if (fileHeader.Machine == 0 && !broken("loader_machine_zero", kMachineZero)) return;

    // An image has an optional header.
    if (fileHeader.SizeOfOptionalHeader == 0 && !broken("loader_optional_header_size_zero", kOptionalHeaderSizeZero)) return;

    // The loader maps no more sections than its limit.
    if (fileHeader.NumberOfSections > kMaximumSections && !broken("loader_too_many_sections", kTooManySections)) return;

    // Only an image marked executable is loaded (an object file is not).
    if ((fileHeader.Characteristics & kExecutableImage) == 0 && !broken("loader_not_executable", kNotExecutable)) return;

    // The PE header starts on a 4-byte boundary.
    if ((static_cast<uint32_t>(peHeaderOffset) & 3) != 0 && !broken("loader_pe_offset_not_dword_aligned", kPeOffsetNotDwordAligned))
        return;

    const uint64_t imageBase = GetImageBase();
    const uint32_t sectionAlignment = GetSectionAlignment();
    const uint32_t fileAlignment = GetFileAlignment();
    const uint32_t sizeOfImage = GetSizeOfImage();

    // The image fits below the loader's ceiling.
    if (sizeOfImage > kLargestImageSize && !broken("loader_image_too_large", kImageTooLarge)) return;

    // Both alignments are set.
    if ((fileAlignment == 0 || sectionAlignment == 0) && !broken("loader_alignment_zero", kAlignmentZero)) return;

    // Sections are aligned at least as coarsely as their raw data.
    if (sectionAlignment < fileAlignment &&
        !broken("loader_section_alignment_below_file_alignment", kSectionAlignmentBelowFileAlignment))
        return;

    // Raw data is aligned to 512 bytes, unless the file is laid out exactly as the image.
    if ((fileAlignment & kRawDataAlignmentMask) != 0 && fileAlignment != sectionAlignment &&
        !broken("loader_file_alignment_not_512", kFileAlignmentNot512))
        return;

    // The file alignment is a power of two.
    if ((fileAlignment & (fileAlignment - 1)) != 0 && !broken("loader_file_alignment_not_power_of_two", kFileAlignmentNotPowerOfTwo))
        return;

    // The image is mapped at a 64 KiB boundary.
    if ((imageBase & kImageBaseAlignmentMask) != 0 && !broken("loader_image_base_not_64k_aligned", kImageBaseNot64K)) return;

    // A size in pages, rounded up to the section alignment where that is a whole number of
    // pages; below one page the mask keeps every bit and the count rounds down.
    const uint32_t pageMask = ~(sectionAlignment - 1) >> kPageShift;
    const auto alignedPages = [&](uint32_t size) -> uint32_t {
        return ((size + sectionAlignment - 1) >> kPageShift) & pageMask;  // the sum wraps
    };
    const uint32_t headerPages = alignedPages(GetSizeOfHeaders());
    const uint32_t imagePages = (sizeOfImage + (kPageSize - 1)) >> kPageShift;

    // The headers fit in the image. Past this rule, no pages are left for the sections.
    const bool headersFit = imagePages >= headerPages;
    if (!headersFit && !broken("loader_headers_exceed_image", kHeadersOnly)) return;

    const bool pageAlignedSections = sectionAlignment >= kPageSize;
    uint32_t pagesLeft = headersFit ? imagePages - headerPages : 0;
    uint64_t expectedAddress = imageBase + uint64_t{headerPages} * kPageSize;
    for (std::size_t i = 0; i < adjustedSectionHeaders.size(); ++i) {
        const IMAGE_SECTION_HEADER& section = adjustedSectionHeaders[i];
        const int number = static_cast<int>(i + 1);

        // A section's raw data lies within the file; its end is taken at full width.
        if (uint64_t{section.PointerToRawData} + section.SizeOfRawData > fileSize &&
            !broken("loader_section_outside_file", kSectionOutsideFile, number))
            return;

        // Below one page the file is mapped as it lies: each section at its own file offset,
        // all of it backed by raw data.
        if (!pageAlignedSections) {
            if ((section.VirtualAddress != section.PointerToRawData || section.SizeOfRawData < section.Misc.VirtualSize) &&
                !broken("loader_section_not_as_in_file", kSectionNotAsInFile, number))
                return;
            continue;
        }

        // Sections follow the headers and each other without a gap, each takes room, and each
        // fits in what SizeOfImage leaves. One finding per section; the next section is then
        // expected after this one as it lies, so that one gap is not reported again for every
        // section after it.
        const uint32_t sectionPages = alignedPages(section.Misc.VirtualSize);
        if ((imageBase + section.VirtualAddress != expectedAddress || section.Misc.VirtualSize == 0 ||
             sectionPages > pagesLeft) &&
            !broken("loader_section_not_valid", kSectionNotValid, number))
            return;

        pagesLeft -= std::min(sectionPages, pagesLeft);
        expectedAddress = imageBase + section.VirtualAddress + uint64_t{sectionPages} * kPageSize;
    }

    // SizeOfImage leaves less than one section alignment beyond the last section.
    if (pageAlignedSections && (sectionAlignment >> kPageShift) <= pagesLeft &&
        !broken("loader_image_larger_than_sections", kImageTooLargeForSections))
        return;

    // An import directory lies in the file-backed part of a section.
    const std::optional<IMAGE_DATA_DIRECTORY> importDirectory = GetDataDirectory(kImportDirectoryEntry);
    const uint32_t importRva = importDirectory ? importDirectory->VirtualAddress : 0;
    const auto holdsImportDirectory = [&](const IMAGE_SECTION_HEADER& section) {
        return HoldsInRawData(section, importRva);
    };
    if (importRva != 0 &&
        std::none_of(adjustedSectionHeaders.begin(), adjustedSectionHeaders.end(), holdsImportDirectory))
        broken("loader_import_table_outside_sections", kImportTableOutsideSections);
}

}  // namespace vantor
