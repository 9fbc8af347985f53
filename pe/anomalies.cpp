// SPDX-License-Identifier: Apache-2.0
#include "pe/anomalies.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>

#include "pe/overlay.h"
#include "pe/tls_directory.h"

namespace vantor {

namespace {

constexpr uint32_t kMemExecute = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kMemWrite = 0x80000000;    // IMAGE_SCN_MEM_WRITE
// The DOS header's e_lfanew field, which holds the PE header's file offset, sits at 0x3C; the
// alignment finding points here, and the overlay check reads the same field inside each candidate
// image.
constexpr uint32_t kLfanewPosition = 0x3C;
constexpr uint32_t kFileHeaderFromPe = 4;
// The optional header starts 24 bytes past the PE signature: 4 for the signature and 20 for the
// file header.
constexpr uint32_t kOptionalHeaderFromPe = kFileHeaderFromPe + sizeof(IMAGE_FILE_HEADER);

// The fields the findings point at lie at the same offsets in both kinds of optional header.
constexpr uint32_t kSizeOfImageField = offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage);
constexpr uint32_t kSizeOfHeadersField = offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders);
constexpr uint32_t kCheckSumField = offsetof(IMAGE_OPTIONAL_HEADER32, CheckSum);
static_assert(kSizeOfImageField == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage) &&
                  kSizeOfHeadersField == offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfHeaders) &&
                  kCheckSumField == offsetof(IMAGE_OPTIONAL_HEADER64, CheckSum),
              "the fields moved");

// The loader's rules of the file header, reported at the file header; the other header rules at
// the optional header, the rules of a section at its table entry.
constexpr const char* kFileHeaderRules[] = {"loader_machine_zero", "loader_optional_header_size_zero",
                                            "loader_too_many_sections", "loader_not_executable"};

// Rounds up to a multiple of a nonzero alignment: 0x5234 with 0x1000 gives 0x6000, and 0x6000
// stays 0x6000; the only caller checks for zero first.
uint64_t AlignUp(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// One number formatted into a short message; snprintf cuts any text past 127 characters.
std::string Format(const char* format, uint32_t value) {
    char text[128];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Each rule method reads the PE file and appends findings through Add, which refuses once
// kMaximumAnomalies are held; most methods return on that refusal.
class Finder {
public:
    Finder(PeFile& pe, Anomalies& anomalies) : pe_(pe), anomalies_(anomalies) {
        peOffset_ = static_cast<uint32_t>(pe.peHeaderOffset);
        // The section table follows the optional header at the size the file header declares, not
        // the struct's size: a PE header at 0x80 with SizeOfOptionalHeader 0xE0 puts the table at
        // 0x80 + 24 + 0xE0 = 0x178.
        sectionTable_ = peOffset_ + kOptionalHeaderFromPe + pe.fileHeader.SizeOfOptionalHeader;
    }

    // Adds a finding; false once the list is full.
    bool Add(const char* code, std::string text, Anomaly::Where where, uint32_t at) {
        // Capped is set only when a finding is turned away, so a list that reaches exactly the
        // maximum with nothing more to add is not marked capped.
        if (anomalies_.findings.size() == kMaximumAnomalies) {
            anomalies_.capped = true;
            return false;
        }
        anomalies_.findings.push_back({code, std::move(text), where, at});
        return true;
    }
    bool AtOffset(const char* code, std::string text, uint32_t offset) {
        return Add(code, std::move(text), Anomaly::Where::kFileOffset, offset);
    }
    bool AtRva(const char* code, std::string text, uint32_t rva) {
        return Add(code, std::move(text), Anomaly::Where::kRva, rva);
    }

    uint32_t FileHeader() const { return peOffset_ + kFileHeaderFromPe; }
    uint32_t OptionalHeader() const { return peOffset_ + kOptionalHeaderFromPe; }
    // Each entry is 40 bytes, so with the table at 0x178, index 2 is at 0x1C8.
    uint32_t SectionEntry(size_t index) const {
        return sectionTable_ + static_cast<uint32_t>(index * sizeof(IMAGE_SECTION_HEADER));  // wraps only past 2^32
    }

    void LoaderRules() {
        // Places each broken loader rule: a rule tied to a section (numbered from 1) at its table
        // entry, the import rule at the import directory's address, the e_lfanew rule at 0x3C, and
        // the rest at the file or optional header. The lambda passes on Add's answer.
        pe_.ForEachBrokenRule([&](const BrokenRule& rule) {
            const bool ofFileHeader = std::any_of(std::begin(kFileHeaderRules), std::end(kFileHeaderRules),
                                                  [&](const char* code) { return std::strcmp(code, rule.code) == 0; });
            if (rule.section > 0) return AtOffset(rule.code, rule.message, SectionEntry(rule.section - 1));
            if (std::strcmp(rule.code, "loader_import_table_outside_sections") == 0) {
                return AtRva(rule.code, rule.message, pe_.GetDataDirectory(kImportDirectoryEntry)->VirtualAddress);
            }
            if (std::strcmp(rule.code, "loader_pe_offset_not_dword_aligned") == 0) {
                return AtOffset(rule.code, rule.message, kLfanewPosition);
            }
            return AtOffset(rule.code, rule.message, ofFileHeader ? FileHeader() : OptionalHeader());
        });
    }

    // The first section of the adjusted table that holds the entry point decides; only when none
    // does are the headers checked.
    void EntryPoint() {
        const uint32_t entry = pe_.GetAddressOfEntryPoint();
        // A DLL without an initialisation routine has 0 there: nothing to find.
        if (entry == 0) return;
        const std::vector<IMAGE_SECTION_HEADER>& sections = pe_.adjustedSectionHeaders;
        for (size_t index = 0; index < sections.size(); ++index) {
            const IMAGE_SECTION_HEADER& section = sections[index];
            // A section whose end wraps ends at or below its own start, so it holds no entry
            // point.
            const uint32_t end = section.VirtualAddress + section.Misc.VirtualSize;  // wraps
            if (entry < section.VirtualAddress || entry >= end) continue;
            if ((section.Characteristics & kMemExecute) == 0 &&
                !AtRva("entry_point_not_executable", "The entry point lies in a section that is not executable", entry))
                return;
            // In an image with a single section, that section is also the last one, so no finding
            // is made.
            if (index + 1 == sections.size() && sections.size() > 1)
                AtRva("entry_point_in_last_section", "The entry point lies in the last section", entry);
            return;
        }
        if (entry < pe_.GetSizeOfHeaders()) {
            AtRva("entry_point_in_headers", "The entry point lies in the headers", entry);
        } else {
            AtRva("entry_point_outside_sections", "The entry point lies in no section", entry);
        }
    }

    // Uses the raw section table and numbers sections from 1 in messages; a full list stops the
    // method before the overlap check.
    void Sections(const ContentScan& scan) {
        const std::vector<IMAGE_SECTION_HEADER>& sections = pe_.sectionHeaders;
        for (size_t index = 0; index < sections.size(); ++index) {
            const IMAGE_SECTION_HEADER& section = sections[index];
            const uint32_t number = static_cast<uint32_t>(index + 1);
            if ((section.Characteristics & (kMemExecute | kMemWrite)) == (kMemExecute | kMemWrite) &&
                !AtRva("section_writable_executable", Format("Section %u is both writable and executable", number),
                       section.VirtualAddress))
                return;
            // The end is computed in 64 bits: 0xFFFFF000 + 0x2000 would wrap to 0x1000 in 32 bits
            // and pass.
            if (section.SizeOfRawData != 0 && uint64_t{section.PointerToRawData} + section.SizeOfRawData > pe_.fileSize &&
                !AtOffset("section_raw_data_past_end", Format("Section %u's raw data passes the end of the file", number),
                          section.PointerToRawData))
                return;
            const uint8_t* name = section.Name;
            // Only the bytes before the first zero are checked, so a short name's zero padding is
            // not counted as unprintable.
            const uint8_t* nameEnd = std::find(name, name + kShortNameSize, 0);
            if (std::any_of(name, nameEnd, [](uint8_t byte) { return byte < 0x20 || byte > 0x7E; }) &&
                !AtOffset("section_name_unprintable", Format("Section %u's name holds unprintable bytes", number),
                          SectionEntry(index)))
                return;
            // Entropies line up with the section table by index; a section beyond the scan's list
            // gets no entropy check.
            if (index < scan.sectionEntropy.size() && scan.sectionEntropy[index] > kPackedEntropy &&
                (section.Characteristics & kMemExecute) != 0 &&
                !AtRva("section_packed", Format("Executable section %u has an entropy above 7.2: packed or encrypted", number),
                       section.VirtualAddress))
                return;
        }
        Overlaps();
    }

    // Sections whose virtual ranges overlap, as the adjusted table gives them: each section that
    // starts before a section that starts at or before it ends, in the order of their addresses.
    void Overlaps() {
        // Indices are sorted by address, and the stable sort keeps table order for equal
        // addresses; furthestEnd is the highest end seen so far.
        const std::vector<IMAGE_SECTION_HEADER>& sections = pe_.adjustedSectionHeaders;
        std::vector<uint32_t> order(sections.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return sections[a].VirtualAddress < sections[b].VirtualAddress; });
        uint64_t furthestEnd = 0;
        for (uint32_t index : order) {
            const IMAGE_SECTION_HEADER& section = sections[index];
            // An empty section neither overlaps nor extends furthestEnd.
            if (section.Misc.VirtualSize == 0) continue;
            // For example, A at 0x1000 with size 0x2000 ends at 0x3000, so B at 0x2000 is reported
            // while C at 0x3000 is not.
            if (section.VirtualAddress < furthestEnd &&
                !AtRva("sections_overlap", Format("Section %u overlaps a section before it in memory", index + 1),
                       section.VirtualAddress))
                return;
            furthestEnd = std::max(furthestEnd, uint64_t{section.VirtualAddress} + section.Misc.VirtualSize);
        }
    }

    void HeaderSizes(const ContentScan& scan) {
        const uint32_t stored = pe_.WithOptionalHeader([](const auto& header) { return header.CheckSum; });
        // A stored checksum of 0 means none was stored, and a failed scan has no checksum to
        // compare against.
        if (scan.error.empty() && stored != 0 && stored != scan.computedChecksum)
            AtOffset("checksum_mismatch", "The stored checksum is not the file's", OptionalHeader() + kCheckSumField);

        const uint32_t sectionAlignment = pe_.GetSectionAlignment();
        const std::vector<IMAGE_SECTION_HEADER>& sections = pe_.adjustedSectionHeaders;
        if (sectionAlignment != 0 && !sections.empty()) {
            uint64_t end = 0;
            for (const IMAGE_SECTION_HEADER& section : sections)
                end = std::max(end, uint64_t{section.VirtualAddress} + section.Misc.VirtualSize);
            // The furthest section end, aligned up, must equal SizeOfImage: an end of 0x5234 at
            // alignment 0x1000 needs 0x6000.
            if (AlignUp(end, sectionAlignment) != pe_.GetSizeOfImage())
                AtOffset("size_of_image_mismatch", "SizeOfImage is not the end of the last section, aligned",
                         OptionalHeader() + kSizeOfImageField);
        }

        // The headers hold the section table and end where the first section's raw data starts.
        const uint64_t tableEnd = uint64_t{sectionTable_} + pe_.fileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
        // Holds the lowest raw-data offset of the sections that have data; when no section has
        // data, UINT32_MAX leaves only the lower bound to fail.
        uint32_t firstRawData = UINT32_MAX;
        for (const IMAGE_SECTION_HEADER& section : pe_.sectionHeaders) {
            if (section.SizeOfRawData != 0 && section.PointerToRawData != 0)
                firstRawData = std::min(firstRawData, section.PointerToRawData);
        }
        const uint32_t sizeOfHeaders = pe_.GetSizeOfHeaders();
        // For example, a table at 0x178 with 3 entries ends at 0x1F0, so a SizeOfHeaders of 0x400
        // passes if the first raw data starts at 0x400 or later.
        if (sizeOfHeaders < tableEnd || sizeOfHeaders > firstRawData)
            AtOffset("size_of_headers_mismatch", "SizeOfHeaders does not hold the section table or passes the first section's data",
                     OptionalHeader() + kSizeOfHeadersField);
    }

    // The current time comes from the caller, so the future check depends on that clock.
    void TimeStamp(std::time_t now) {
        const uint32_t stamp = pe_.fileHeader.TimeDateStamp;
        const uint32_t field = FileHeader() + offsetof(IMAGE_FILE_HEADER, TimeDateStamp);
        if (stamp == 0) {
            AtOffset("time_stamp_zero", "The file header's time stamp is zero", field);
        } else if (int64_t{stamp} > static_cast<int64_t>(now)) {  // a 32-bit time_t would read 2097 as 1961
            AtOffset("time_stamp_in_future", "The file header's time stamp lies in the future", field);
        }
    }

    // The loader calls TLS callbacks before the entry point, where a debugger that stops at the
    // entry point has not yet looked: malware hides its start there. The finding points at the
    // first callback's code, or at the directory when that address lies outside the image.
    void TlsCallbacks() {
        TlsDirectory tls;
        // A directory that cannot be read, or one with no callbacks, yields nothing.
        if (!ReadTlsDirectory(pe_, tls) || tls.callbacks.empty()) return;
        const TlsCallback& first = tls.callbacks.front();
        const uint32_t count = static_cast<uint32_t>(tls.callbacks.size());
        AtRva("tls_callbacks",
              count == 1 ? std::string("A TLS callback runs before the entry point")
                         : Format("%u TLS callbacks run before the entry point", count),
              first.hasRva ? first.rva : tls.rva);
    }

    void Imports() {
        const std::optional<IMAGE_DATA_DIRECTORY> directory = pe_.GetDataDirectory(kImportDirectoryEntry);
        // LoadImports fills pe_.importedDlls; a function with an empty name was imported by
        // ordinal.
        if (!directory || directory->VirtualAddress == 0 || !pe_.LoadImports()) return;
        bool any = false;
        bool allByOrdinal = true;
        for (const ImportedDll& dll : pe_.importedDlls) {
            for (const ImportedFunction& function : dll.functions) {
                any = true;
                if (function.name[0] != '\0') allByOrdinal = false;
            }
        }
        // Swapping with an empty vector frees the list's storage, which clear would keep; after
        // FindAnomalies the image holds no imports.
        std::vector<ImportedDll>().swap(pe_.importedDlls);
        // An import table with no functions at all is not reported.
        if (any && allByOrdinal)
            AtRva("imports_only_by_ordinal", "Every imported function is imported by ordinal", directory->VirtualAddress);
    }

    void Overlay(const OverlayHeaderConsumer& overlay) {
        const std::optional<IMAGE_DATA_DIRECTORY> table = pe_.GetDataDirectory(kSecurityDirectoryEntry);
        if (table && table->VirtualAddress != 0) {
            // The certificate table's address is a file offset, not an RVA, so its end is compared
            // with the file size.
            const uint64_t end = uint64_t{table->VirtualAddress} + table->Size;
            if (end < pe_.fileSize)
                AtOffset("data_after_certificate_table", "Data follows the certificate table", static_cast<uint32_t>(end));
        }
        // Each candidate is a file offset of "MZ" in the overlay. It counts as an image when its
        // own e_lfanew leads to the PE signature; only the first such image is reported.
        for (uint32_t candidate : overlay.Candidates()) {
            uint32_t lfanew = 0;
            uint32_t signature = 0;
            if (!pe_.ReadAt(candidate + kLfanewPosition, &lfanew, sizeof lfanew)) continue;
            // Taken at full width: a sum wrapped past 2^32 would land on the image's own header.
            const uint64_t header = uint64_t{candidate} + lfanew;
            if (header > UINT32_MAX || !pe_.ReadAt(static_cast<uint32_t>(header), &signature, sizeof signature) ||
                signature != kNtSignature)
                continue;
            AtOffset("pe_header_in_overlay", "The overlay holds a PE image", candidate);
            return;
        }
    }

private:
    PeFile& pe_;
    Anomalies& anomalies_;
    uint32_t peOffset_;
    uint32_t sectionTable_;
};

}  // namespace

// Candidates count only from the overlay's file offset.
OverlayHeaderConsumer::OverlayHeaderConsumer(const PeFile& pe) : overlayStart_(FindOverlay(pe).fileOffset) {}

// The image is expected in consecutive chunks with no gaps, since an 'M' that ends one chunk pairs
// with a 'Z' that starts the next.
void OverlayHeaderConsumer::Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) {
    if (offset + count <= overlayStart_ || candidates_.size() == kOverlayHeaderCandidates) return;
    // The overlay's start within this chunk: with the overlay at 0x5000, a chunk at 0x4000 of
    // 0x2000 bytes gives 0x1000.
    const uint32_t first = overlayStart_ > offset ? overlayStart_ - offset : 0;
    // The pair crosses the chunk boundary, so its 'M' is the previous chunk's last byte, at offset
    // - 1.
    if (first == 0 && previousWasM_ && count > 0 && bytes[0] == 'Z') candidates_.push_back(offset - 1);
    for (uint32_t at = first; at + 1 < count && candidates_.size() < kOverlayHeaderCandidates; ++at) {
        // The search stops before the last byte, which has no next byte to check here and is
        // carried to the next chunk through previousWasM_. In "MMZ", the 'M' at 0 fails, the
        // search resumes at 1, and 1 becomes the candidate.
        const void* found = std::memchr(bytes + at, 'M', count - 1 - at);
        if (found == nullptr) break;
        at = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - bytes);
        if (bytes[at + 1] == 'Z') candidates_.push_back(offset + at);
    }
    // Set only when the last byte lies inside the overlay.
    previousWasM_ = count > first && bytes[count - 1] == 'M';
}

void FindAnomalies(PeFile& pe, const ContentScan& scan, const OverlayHeaderConsumer& overlay, std::time_t now,
                   Anomalies& anomalies) {
    // The list is reset, so findings from an earlier image do not carry over.
    anomalies = {};
    Finder finder(pe, anomalies);
    // The rules run in a fixed order, which sets the order of the findings and decides which ones
    // a full list drops. The scan must be complete, since the checksum and entropies come from it.
    finder.LoaderRules();
    finder.EntryPoint();
    finder.Sections(scan);
    finder.HeaderSizes(scan);
    finder.TimeStamp(now);
    finder.TlsCallbacks();
    finder.Imports();
    finder.Overlay(overlay);
}

}  // namespace vantor
