// SPDX-License-Identifier: Apache-2.0
#include "pe/exception_directory.h"

#include <algorithm>

#include "pe/file_window.h"
#include "pe/message_text.h"

namespace vantor {

namespace {

constexpr uint16_t kMachineAmd64 = 0x8664;  // IMAGE_FILE_MACHINE_AMD64

constexpr char kNoDirectory[] = "File has no exception directory";
constexpr char kNotX64[] = "The exception directory of machine 0x%04X is not read: only x64 records are";
constexpr char kDirectoryNotInFile[] = "Exception directory at file offset 0x%X is not in the file";
constexpr char kRecordsPassFile[] = "The exception directory passes the end of the file after %u of its %u records";
constexpr char kRecordsUnreadable[] = "The exception directory cannot be read after %u of its %u records";
constexpr char kUnwindCut[] = "The directory holds %u records; the unwind information of the first %u is looked at";

constexpr uint32_t kRecordSize = sizeof(RUNTIME_FUNCTION);
constexpr uint32_t kChainedUnwindData = 1;  // the lowest bit of UnwindData
constexpr uint8_t kUnwindVersionMask = 0x07;
constexpr uint32_t kUnwindVersions = 8;

// The version of each UNWIND_INFO once, from the distinct RVAs, which become file offsets in
// place. They are read in file order: sections may map ascending RVAs to offsets in any order
// (96 sections over the same bytes), and the window then reads each byte of the file once, not
// once per section.
void ReadUnwindVersions(const PeFile& pe, std::vector<uint32_t>& addresses, ExceptionDirectory& exceptions) {
    for (uint32_t& address : addresses) address = pe.RvaToFileOffset(address);
    std::sort(addresses.begin(), addresses.end());
    FileWindow window(pe);
    bool seen[kUnwindVersions] = {};
    for (uint32_t offset : addresses) {
        uint8_t first = 0;
        if (!window.Read(offset, &first, 1)) {
            ++exceptions.unwindInfoOutsideFile;
            continue;
        }
        seen[first & kUnwindVersionMask] = true;
    }
    for (uint8_t version = 0; version < kUnwindVersions; ++version) {
        if (seen[version]) exceptions.unwindVersions.push_back(version);
    }
}

}  // namespace

bool ReadExceptionDirectory(const PeFile& pe, ExceptionDirectory& exceptions) {
    if (!LocateDirectoryPart(pe, kExceptionDirectoryEntry, kNoDirectory, exceptions)) return false;
    if (pe.fileHeader.Machine != kMachineAmd64) {
        return exceptions.Fail(ErrorCode::kUnsupported, MessageText(kNotX64, pe.fileHeader.Machine));
    }
    const uint32_t declared = exceptions.size / kRecordSize;
    if (declared != 0 && exceptions.fileOffset >= pe.fileSize) {
        return exceptions.Fail(ErrorCode::kOutsideFile, MessageText(kDirectoryNotInFile, exceptions.fileOffset));
    }

    FileWindow window(pe);
    const uint32_t sizeOfImage = pe.GetSizeOfImage();
    std::vector<uint32_t> unwindRvas;
    uint32_t previousBegin = 0;
    for (uint32_t index = 0; index < declared; ++index) {
        // A record's offset that wraps past 2^32 lies before the directory; one past the end of
        // the file fails the range check.
        const uint32_t offset = exceptions.fileOffset + index * kRecordSize;
        if (offset < exceptions.fileOffset || !pe.FileHolds(offset, kRecordSize)) {
            exceptions.Fail(ErrorCode::kOutsideFile, MessageText(kRecordsPassFile, index, declared));
            break;
        }
        RUNTIME_FUNCTION record;
        if (!window.Read(offset, &record, kRecordSize)) {
            exceptions.Fail(ErrorCode::kUnreadable, MessageText(kRecordsUnreadable, index, declared));
            break;
        }
        if (index > 0 && record.BeginAddress <= previousBegin) exceptions.sorted = false;
        if (record.BeginAddress >= record.EndAddress || record.EndAddress > sizeOfImage) exceptions.insideImage = false;
        previousBegin = record.BeginAddress;
        if ((record.UnwindData & kChainedUnwindData) == 0 && index < kMaximumUnwindLookups) {
            unwindRvas.push_back(record.UnwindData);
        }
        ++exceptions.functionCount;
    }
    if (exceptions.functionCount > kMaximumUnwindLookups) {
        exceptions.cut = MessageText(kUnwindCut, exceptions.functionCount, kMaximumUnwindLookups);
    }
    std::sort(unwindRvas.begin(), unwindRvas.end());
    unwindRvas.erase(std::unique(unwindRvas.begin(), unwindRvas.end()), unwindRvas.end());
    ReadUnwindVersions(pe, unwindRvas, exceptions);
    return true;
}

}  // namespace vantor
