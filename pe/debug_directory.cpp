// SPDX-License-Identifier: Apache-2.0
// The directory comes in with one positioned read, each CodeView record with one more; their
// fields are read through a bounded view.
#include "pe/debug_directory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "pe/byte_view.h"

namespace vantor {

namespace {

// 28 bytes: the stride between entries and the divisor that turns the directory's size into a
// count.
constexpr uint32_t kEntrySize = sizeof(IMAGE_DEBUG_DIRECTORY);

constexpr char kNoDirectory[] = "File has no debug directory";
constexpr char kDirectoryNotInFile[] = "Debug directory is not in file";
constexpr char kDirectoryPassesEnd[] = "Debug directory passes the end of the file";
constexpr char kRecordNotInFile[] = "CodeView record is not in file";
constexpr char kRecordTooShort[] = "CodeView record is shorter than its fixed fields";
constexpr char kUnknownForm[] = "CodeView record has the unknown signature 0x%08X";

// RSDS: signature, GUID, age, path. NB10: signature, offset, signature, age, path.
constexpr uint32_t kRsdsPathOffset = 24;
// Fixed fields before the path: RSDS has 4 + 16 + 4 = 24 bytes, NB10 four 4-byte fields, 16; a
// record of exactly this length has an empty path.
constexpr uint32_t kNb10PathOffset = 16;

// Reads count bytes at offset; false on a failed or short read.
bool ReadExactly(const PeFile& pe, uint32_t offset, std::vector<uint8_t>& bytes, uint32_t count) {
    bytes.resize(count);
    return pe.ReadAt(offset, bytes.data(), count);
}

// Offset 0 counts as no record; the read is the least of the declared size, 64 KiB and the bytes
// left in the file, so a record cut by the file's end is read shorter, and below 4 bytes not even
// the signature fits.
CodeViewRecord ReadCodeView(const PeFile& pe, const IMAGE_DEBUG_DIRECTORY& entry) {
    CodeViewRecord record;
    const uint32_t offset = entry.PointerToRawData;
    if (offset == 0 || offset >= pe.fileSize) {
        record.error = kRecordNotInFile;
        record.errorCode = ErrorCode::kOutsideFile;
        return record;
    }
    const uint32_t count = std::min({entry.SizeOfData, kMaximumCodeViewSize, pe.fileSize - offset});
    std::vector<uint8_t> bytes;
    if (count < 4 || !ReadExactly(pe, offset, bytes, count)) {
        record.error = kRecordTooShort;
        record.errorCode = ErrorCode::kMalformed;
        return record;
    }
    const ByteView view{bytes.data(), count};
    const bool rsds = std::memcmp(view.data, "RSDS", 4) == 0;
    if (!rsds && std::memcmp(view.data, "NB10", 4) != 0) {
        char message[64];
        // The unknown signature is shown as its four bytes read as a little-endian number.
        std::snprintf(message, sizeof message, kUnknownForm, view.U32At(0));
        record.error = message;
        record.errorCode = ErrorCode::kMalformed;
        return record;
    }
    const uint32_t pathOffset = rsds ? kRsdsPathOffset : kNb10PathOffset;
    if (view.size < pathOffset) {
        record.error = kRecordTooShort;
        record.errorCode = ErrorCode::kMalformed;
        return record;
    }
    if (rsds) {
        std::memcpy(record.guid, view.data + 4, sizeof record.guid);
        record.age = view.U32At(20);
    } else {
        // NB10's field at 4 is skipped; the signature sits at 8 and the age at 12.
        record.signature = view.U32At(8);
        record.age = view.U32At(12);
    }
    // Four bytes are copied and the fifth stays zero from the initializer, so form is a terminated
    // string for strcmp.
    std::memcpy(record.form, view.data, 4);
    const ByteView path = view.From(pathOffset);
    // A path with no zero byte takes the rest of the record.
    const auto* end = static_cast<const uint8_t*>(std::memchr(path.data, 0, path.size));
    record.pdbPath.assign(reinterpret_cast<const char*>(path.data),
                          end != nullptr ? static_cast<size_t>(end - path.data) : path.size);
    return record;
}

}  // namespace

bool ReadDebugDirectory(const PeFile& pe, DebugDirectory& debug) {
    const IMAGE_DATA_DIRECTORY directory = pe.GetDataDirectory(kDebugDirectoryEntry).value_or(IMAGE_DATA_DIRECTORY{});
    if (directory.VirtualAddress == 0 || directory.Size == 0) {
        debug.error = kNoDirectory;
        debug.errorCode = ErrorCode::kAbsent;
        return false;
    }
    debug.rva = directory.VirtualAddress;
    debug.size = directory.Size;
    debug.fileOffset = pe.RvaToFileOffset(directory.VirtualAddress);
    if (debug.fileOffset >= pe.fileSize) {
        debug.error = kDirectoryNotInFile;
        debug.errorCode = ErrorCode::kOutsideFile;
        return false;
    }
    // Whole entries only: a size of 60 gives 2 entries and the 4 bytes left over are ignored.
    debug.entryCount = directory.Size / kEntrySize;
    const uint32_t listed = std::min(debug.entryCount, kMaximumDebugEntries);
    std::vector<uint8_t> bytes;
    // listed is at most 256, so the product is at most 7168 and cannot wrap; the remainder cannot
    // either, since fileOffset lies below fileSize.
    if (listed * kEntrySize > pe.fileSize - debug.fileOffset ||
        !ReadExactly(pe, debug.fileOffset, bytes, listed * kEntrySize)) {
        debug.error = kDirectoryPassesEnd;
        debug.errorCode = ErrorCode::kOutsideFile;
        return false;
    }
    // The records read so far, by where they lie and how long the entry says they are.
    std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<const CodeViewRecord>> records;
    for (uint32_t index = 0; index < listed; ++index) {
        DebugEntry entry{};
        std::memcpy(&entry.entry, bytes.data() + index * kEntrySize, kEntrySize);
        if (entry.entry.Type == kDebugTypeCodeView) {
            // The first entry for a given offset and size finds an empty pointer and reads the
            // record, and later ones share it; entries at one offset with different sizes are read
            // apart, since their reads can differ.
            std::shared_ptr<const CodeViewRecord>& record = records[{entry.entry.PointerToRawData, entry.entry.SizeOfData}];
            if (!record) record = std::make_shared<const CodeViewRecord>(ReadCodeView(pe, entry.entry));
            entry.codeView = record;
        }
        debug.entries.push_back(std::move(entry));
    }
    return true;
}

// Data1 comes from the first 4 bytes read little-endian, Data2 and Data3 from the next 2 and 2,
// and the last 8 bytes print in stored order.
std::string GuidText(const uint8_t (&guid)[16]) {
    const ByteView view{guid, sizeof guid};
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", view.U32At(0),
                  view.U16At(4), view.U16At(6), guid[8], guid[9], guid[10], guid[11], guid[12], guid[13],
                  guid[14], guid[15]);
    return text;
}

std::string SymbolServerKey(const CodeViewRecord& record) {
    std::string identifier;
    // Any form other than RSDS, an empty one included, takes the signature branch: 8 hex digits
    // instead of the GUID's 32.
    if (std::strcmp(record.form, "RSDS") == 0) {
        identifier = GuidText(record.guid);
        identifier.erase(std::remove(identifier.begin(), identifier.end(), '-'), identifier.end());
    } else {
        char signature[16];
        std::snprintf(signature, sizeof signature, "%08X", record.signature);
        identifier = signature;
    }
    char age[16];
    // Age 1 gives "1", age 26 gives "1A".
    std::snprintf(age, sizeof age, "%X", record.age);
    const size_t separator = record.pdbPath.find_last_of("\\/");
    const std::string fileName = separator == std::string::npos ? record.pdbPath : record.pdbPath.substr(separator + 1);
    // For the path "C:\build\app.pdb" with age 1 this is "app.pdb/<32 digits>1/app.pdb"; a path
    // with no separator is its own file name.
    return fileName + "/" + identifier + age + "/" + fileName;
}

}  // namespace vantor
