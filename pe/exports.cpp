// SPDX-License-Identifier: Apache-2.0
// The export directory reader. The whole directory range comes in with one seek and one read;
// every table and string is then found inside those bytes through a bounded view, so that no
// value taken from the directory can lead a read outside them.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "pe/byte_view.h"
#include "pe/pe_file.h"

namespace {

constexpr uint32_t kDirectoryHeaderSize = sizeof(IMAGE_EXPORT_DIRECTORY);
// The ordinal table holds 16-bit indices, so a name can reach only the first 65,536 entries of
// the export address table, as an import by ordinal can reach only 16-bit ordinals: no DLL has
// more exports that a program could use. A record takes 432 bytes for the 4 of its entry, so the
// list is bounded at four times that many records (about 108 MiB), whatever the directory's size.
constexpr uint32_t kNameableFunctions = 65536;
constexpr uint32_t kMaximumExportedFunctions = 4 * kNameableFunctions;

// Which name, if any, an export address table entry takes.
struct NameMapEntry {
    uint32_t nameIndex;  // index into the name pointer and ordinal tables
    bool hasName;
};

// Splits a forwarder string ("NTDLL.RtlAllocateHeap") by the rule of strtok with the delimiter
// set ".": dots at the start are skipped, a run of dots separates like one dot, the first token
// is the DLL part, the second the function part, and anything after it is ignored. A string
// ends at its zero byte or at the end of the directory bytes.
//
// Many forwarders may point into one long run of dots or of name characters; scanning that run
// again for each of them would make the work grow with their product. Runs of kLongRun bytes or
// more are therefore found once, at the first forwarder, and crossed in one step.
class ForwarderSplitter {
public:
    explicit ForwarderSplitter(ByteView directory) : bytes_(directory) {}

    struct Parts {
        ByteView dll;       // empty when the string has no first token
        ByteView function;  // empty when it has no second token
    };

    Parts Split(uint32_t pos) {
        Parts parts = {bytes_.Take(0), bytes_.Take(0)};
        const uint32_t dllStart = SkipDots(pos);
        if (ClassAt(dllStart) != ByteClass::Name) return parts;
        const uint32_t dllEnd = RunEnd(dllStart);
        parts.dll = bytes_.From(dllStart).Take(dllEnd - dllStart);
        const uint32_t functionStart = SkipDots(dllEnd);
        if (ClassAt(functionStart) != ByteClass::Name) return parts;
        const uint32_t functionEnd = RunEnd(functionStart);
        parts.function = bytes_.From(functionStart).Take(functionEnd - functionStart);
        return parts;
    }

private:
    static constexpr uint32_t kLongRun = 256;

    // A zero byte and the end of the bytes both end the string.
    enum class ByteClass { End, Dot, Name };

    struct Run {
        uint32_t start;
        uint32_t end;
    };

    ByteClass ClassAt(uint32_t pos) const {
        const uint8_t byte = bytes_.U8At(pos);
        if (byte == 0) return ByteClass::End;
        return byte == '.' ? ByteClass::Dot : ByteClass::Name;
    }

    uint32_t SkipDots(uint32_t pos) { return ClassAt(pos) == ByteClass::Dot ? RunEnd(pos) : pos; }

    // The end of the run of dots or of name characters that pos lies in.
    uint32_t RunEnd(uint32_t pos) {
        if (!indexed_) IndexLongRuns();
        const auto next = std::upper_bound(longRuns_.begin(), longRuns_.end(), pos,
                                           [](uint32_t p, const Run& run) { return p < run.start; });
        if (next != longRuns_.begin() && pos < std::prev(next)->end) return std::prev(next)->end;
        // Not in a long run: fewer than kLongRun steps.
        const ByteClass runClass = ClassAt(pos);
        uint32_t end = pos + 1;
        while (ClassAt(end) == runClass) ++end;
        return end;
    }

    void IndexLongRuns() {
        indexed_ = true;
        uint32_t start = 0;
        while (start < bytes_.size) {
            const ByteClass runClass = ClassAt(start);
            uint32_t end = start + 1;
            while (end < bytes_.size && ClassAt(end) == runClass) ++end;
            if (runClass != ByteClass::End && end - start >= kLongRun) longRuns_.push_back({start, end});
            start = end;
        }
    }

    ByteView bytes_;
    std::vector<Run> longRuns_;  // in increasing order, disjoint
    bool indexed_ = false;
};

// Records are large (432 bytes) and each is written once, so a long list spends most of its time
// in page faults, one per 4 KiB. On Linux the list's storage asks for huge pages instead; this is
// only a hint, and nothing depends on it being granted.
void PreferHugePages(const void* storage, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t{2} << 20;
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (bytes < kHugePage || pageSize <= 0) return;
    const uintptr_t mask = static_cast<uintptr_t>(pageSize) - 1;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(storage) + mask) & ~mask;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(storage) + bytes) & ~mask;
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // the pages wholly inside
#else
    (void)storage;
    (void)bytes;
#endif
}

}  // namespace

bool PeFile::LoadExports() {
    if (fileHandle == fileio::kNoFile) return Fail("File handle is null. Can't load exports");
    const uint32_t numberOfRvaAndSizes = WithOptionalHeader([](const auto& h) { return h.NumberOfRvaAndSizes; });
    if (numberOfRvaAndSizes < 1) return Fail("NumberOfRvaAndSizes is less than 1. There is no export table");
    const IMAGE_DATA_DIRECTORY entry =
        WithOptionalHeader([](const auto& h) { return h.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT]; });
    const uint32_t directoryRva = entry.VirtualAddress;
    const uint32_t directorySize = entry.Size;
    if (directoryRva == 0 || directorySize == 0) return Fail("File has no export directory");

    const uint32_t directoryOffset = RvaToFileOffset(directoryRva);
    // A loaded file is at least 64 bytes long, so the difference cannot wrap.
    if (directoryOffset > fileSize - kDirectoryHeaderSize)
        return Fail("Export Directory is not in file. File has no export directory");
    if (!fileio::SeekTo(fileHandle, directoryOffset)) return Fail("Failed to seek Export File Offset");
    // No read returns more than the file holds from the offset on: a larger Size is refused with
    // the read's own answer before anything of that size is allocated.
    if (directorySize > fileSize - directoryOffset) return Fail("Failed to read Export Directory Section");
    std::vector<uint8_t> buffer(directorySize);
    if (!fileio::ReadExactly(fileHandle, buffer.data(), directorySize))
        return Fail("Failed to read Export Directory Section");
    const ByteView directory{buffer.data(), directorySize};

    if (directorySize < kDirectoryHeaderSize)
        return Fail("Export directory size is less than the 40 bytes of its header");
    std::memcpy(&exportDirectory, buffer.data(), sizeof exportDirectory);
    const IMAGE_EXPORT_DIRECTORY& header = exportDirectory;

    // The range ends at a 32-bit sum that may wrap; the table's end is taken in 64 bits so that
    // it cannot.
    const uint32_t directoryEnd = directoryRva + directorySize;
    const uint64_t functionsEnd = uint64_t{header.AddressOfFunctions} + 4 * uint64_t{header.NumberOfFunctions};
    if (functionsEnd > directoryEnd)
        return Fail("Export directory address of functions table passes end of export section");
    if (header.AddressOfFunctions < directoryRva)
        return Fail("Export directory address of functions table starts before export section");

    // Buffer positions are 32-bit differences; a table outside the buffer is an empty view. The
    // address table lies wholly inside (just checked), so it has at most Size / 4 entries.
    const ByteView functions = directory.From(header.AddressOfFunctions - directoryRva);
    const ByteView namePointers = directory.From(header.AddressOfNames - directoryRva);
    const ByteView nameOrdinals = directory.From(header.AddressOfNameOrdinals - directoryRva);

    // Counted before anything is allocated for them.
    uint32_t recordCount = 0;
    for (uint32_t i = 0; i < header.NumberOfFunctions; ++i) recordCount += functions.U32At(4 * i) != 0 ? 1 : 0;
    if (recordCount > kMaximumExportedFunctions)
        return Fail("Export directory lists more than %u functions", kMaximumExportedFunctions);

    // Only the entries that an ordinal can name need a place in the map.
    const uint32_t mappedFunctions = std::min(header.NumberOfFunctions, kNameableFunctions);
    std::unique_ptr<NameMapEntry[]> nameMap(new (std::nothrow) NameMapEntry[mappedFunctions]());
    if (!nameMap) return Fail("Unable to allocate memory for exported functions");

    // One pass over the names. Only the entries whose name pointer and ordinal both lie in the
    // buffer are read, and an ordinal that names no function is ignored; the index is 32 bits
    // wide, so that a directory with more than 65535 names has all of them mapped. A later name
    // for the same function replaces an earlier one.
    const uint32_t readableNames = std::min({header.NumberOfNames, namePointers.size / 4, nameOrdinals.size / 2});
    for (uint32_t nameIndex = 0; nameIndex < readableNames; ++nameIndex) {
        const uint16_t function = nameOrdinals.U16At(2 * nameIndex);
        if (function < mappedFunctions) nameMap[function] = {nameIndex, true};
    }

    // Reserved once: growing by doubling would hold up to three times the records' size at its
    // peak.
    exportedFunctions.reserve(exportedFunctions.size() + recordCount);
    PreferHugePages(exportedFunctions.data(), exportedFunctions.capacity() * sizeof(ExportedFunction));

    ForwarderSplitter forwarders(directory);
    for (uint32_t i = 0; i < header.NumberOfFunctions; ++i) {
        const uint32_t rva = functions.U32At(4 * i);
        if (rva == 0) continue;  // an unused ordinal
        ExportedFunction record = {};
        record.rva = rva;
        record.fileOffset = RvaToFileOffset(rva);
        // A forwarder's entry points at its string inside the directory range (end excluded).
        if (directoryRva <= rva && rva < directoryEnd) {
            const ForwarderSplitter::Parts parts = forwarders.Split(rva - directoryRva);
            if (parts.dll.size == 0) return Fail("Unable to get forwarded DLL name");
            parts.dll.CopyString(0, record.forwardedDllName);
            if (parts.function.size == 0) return Fail("Unable to get forwarded function name");
            parts.function.CopyString(0, record.forwardedFunctionName);
        }
        record.ordinal = header.Base + i;  // wraps at 2^32
        if (i < mappedFunctions && nameMap[i].hasName) {
            // A name outside the buffer leaves the function without one.
            const uint32_t nameRva = namePointers.U32At(4 * nameMap[i].nameIndex);
            directory.CopyString(nameRva - directoryRva, record.name);
        }
        exportedFunctions.push_back(record);
    }

    exportSize = directorySize;
    exportFileOffset = directoryOffset;
    exportRva = directoryRva;
    exportNumberOfFunctions = header.NumberOfFunctions;
    exportNumberOfNames = header.NumberOfNames;
    return true;
}
