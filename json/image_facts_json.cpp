// SPDX-License-Identifier: Apache-2.0
#include "json/image_facts_json.h"

#include <cstring>
#include <new>
#include <string>

#include "digest/digest.h"
#include "json/file_scope.h"
#include "json/json_report.h"
#include "json/json_values.h"
#include "pe/certificates.h"
#include "pe/content_scan.h"
#include "pe/data_directories.h"
#include "pe/debug_directory.h"
#include "pe/overlay.h"
#include "pe/published_names.h"
#include "pe/rich_header.h"

namespace vantor {

namespace {

// Prefixed to each entry's name, so the `name` member shows the entry's full published name.
constexpr char kDirectoryNamePrefix[] = "IMAGE_DIRECTORY_ENTRY_";

Json DataDirectoryJson(const DataDirectoryEntry& entry) {
    return {{"index", entry.index},
            {"name", std::string(kDirectoryNamePrefix) + entry.name},
            {"rva", entry.rva},
            {"size", entry.size}};
}

Json CodeViewJson(const CodeViewRecord& record) {
    // A record that could not be read shows only its error and code.
    if (!record.error.empty()) return {{"error", record.error}, {"code", ErrorCodeName(record.errorCode)}};
    Json object = {{"form", record.form}};
    // An RSDS record carries a GUID. Any other form shows its numeric signature instead.
    if (std::strcmp(record.form, "RSDS") == 0) {
        object["guid"] = GuidText(record.guid);
    } else {
        object["signature"] = record.signature;
    }
    object["age"] = record.age;
    object["pdb_path"] = BytesAsText(record.pdbPath.c_str());
    // A record without a path (a GNU linker's build id) names no file to store.
    if (!record.pdbPath.empty()) object["symbol_server_key"] = BytesAsText(SymbolServerKey(record).c_str());
    return object;
}

Json DebugEntryJson(const DebugEntry& debugEntry) {
    const IMAGE_DEBUG_DIRECTORY& entry = debugEntry.entry;
    Json object = {{"type", entry.Type}};
    AddName(object, "type_name", DebugTypeName(entry.Type));
    object["time_date_stamp"] = entry.TimeDateStamp;
    object["version"] = Version(entry.MajorVersion, entry.MinorVersion);
    object["size_of_data"] = entry.SizeOfData;
    object["address_of_raw_data"] = entry.AddressOfRawData;
    object["pointer_to_raw_data"] = entry.PointerToRawData;
    if (debugEntry.codeView) object["codeview"] = CodeViewJson(*debugEntry.codeView);
    return object;
}

// The scan of the file being described.
struct SharedScan {
    // `made` records that the scan was tried, so a scan that threw is not run a second time.
    bool made = false;
    ContentScan scan;
    // Raw pointers to consumers owned by other states of the same FileScope, which live as long as
    // this one.
    std::vector<ContentConsumer*> more;
};

}  // namespace

std::string SectionName(const IMAGE_SECTION_HEADER& section) {
    // The section name field is kShortNameSize bytes and need not end in a zero. The extra zeroed
    // byte ends the string even when the name fills every byte.
    char name[kShortNameSize + 1] = {};
    std::memcpy(name, section.Name, kShortNameSize);
    return BytesAsText(name);
}

// Only joins made before the file's first ScanOnce take effect. A consumer joined later is stored
// but never fed.
void JoinContentScan(ContentConsumer& consumer) { FileScope::Of<SharedScan>().more.push_back(&consumer); }

const ContentScan& ScanOnce(const PeFile& pe) {
    SharedScan& sharedScan = FileScope::Of<SharedScan>();
    // `made` is set before scanning, so a failed scan keeps its error and every later call returns
    // the same result.
    if (!sharedScan.made) {
        sharedScan.made = true;
        try {
            ScanContent(pe, sharedScan.scan, sharedScan.more);
        } catch (const std::bad_alloc&) {
            // Only bad_alloc is caught. The error text is ObjectWriter::kOutOfMemory, which is the
            // text WriteHashes compares against.
            sharedScan.scan.error = ObjectWriter::kOutOfMemory;
            sharedScan.scan.errorCode = ErrorCode::kOutOfMemory;
        }
    }
    return sharedScan.scan;
}

void WriteHeaders(const PeFile& pe, ObjectWriter& member) {
    // The headers need the scan only for the computed checksum. Every other member is written from
    // `pe`, even when the scan failed.
    const ContentScan& scan = ScanOnce(pe);
    const IMAGE_FILE_HEADER& file = pe.fileHeader;
    member.Member("machine", file.Machine);
    if (const char* name = MachineName(file.Machine)) member.Member("machine_name", name);
    member.Member("time_date_stamp", file.TimeDateStamp);
    member.Member("characteristics", file.Characteristics);
    member.Member("characteristic_names", Names(FileCharacteristicNames(file.Characteristics)));
    // The generic lambda is called with the optional header of the image's kind, so the same
    // member names serve both kinds.
    pe.WithOptionalHeader([&](const auto& header) {
        member.Member("magic", header.Magic);
        member.Member("linker_version", Version(header.MajorLinkerVersion, header.MinorLinkerVersion));
        // The image base is written as hex text.
        member.Member("image_base", HexText(header.ImageBase));
        member.Member("section_alignment", header.SectionAlignment);
        member.Member("file_alignment", header.FileAlignment);
        member.Member("size_of_image", header.SizeOfImage);
        member.Member("size_of_headers", header.SizeOfHeaders);
        member.Member("subsystem", header.Subsystem);
        if (const char* name = SubsystemName(header.Subsystem)) member.Member("subsystem_name", name);
        member.Member("dll_characteristics", header.DllCharacteristics);
        member.Member("dll_characteristic_names", Names(DllCharacteristicNames(header.DllCharacteristics)));
        // With a readable file, `checksum` holds both the stored and the computed value. Otherwise
        // it holds the scan's error and code in their place.
        member.Member("checksum", scan.error.empty()
                                      ? Json{{"stored", header.CheckSum}, {"computed", scan.computedChecksum}}
                                      : Json{{"error", scan.error}, {"code", ErrorCodeName(scan.errorCode)}});
        member.Member("operating_system_version",
                      Version(header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion));
        member.Member("subsystem_version", Version(header.MajorSubsystemVersion, header.MinorSubsystemVersion));
        member.Member("number_of_rva_and_sizes", header.NumberOfRvaAndSizes);
    });
    member.Array("data_directories", ListDataDirectories(pe), DataDirectoryJson);
}

void WriteSections(const PeFile& pe, ObjectWriter& member) {
    const ContentScan& scan = ScanOnce(pe);
    if (!scan.error.empty()) {
        member.Error(scan.errorCode, scan.error);
        return;
    }
    Json list = Json::array();
    for (size_t index = 0; index < pe.sectionHeaders.size(); ++index) {
        const IMAGE_SECTION_HEADER& section = pe.sectionHeaders[index];
        // `sectionEntropy` is indexed by section position, in the same order as `sectionHeaders`.
        list.push_back({{"name", SectionName(section)},
                        {"virtual_address", section.VirtualAddress},
                        {"virtual_size", section.Misc.VirtualSize},
                        {"pointer_to_raw_data", section.PointerToRawData},
                        {"size_of_raw_data", section.SizeOfRawData},
                        {"characteristics", section.Characteristics},
                        {"characteristic_names", Names(SectionCharacteristicNames(section.Characteristics))},
                        {"entropy", scan.sectionEntropy[index]}});
    }
    member.Member("entries", list);
}

void WriteOverlay(const PeFile& pe, ObjectWriter& member) {
    // The overlay has no error path: whatever FindOverlay returns is written as it is.
    const Overlay overlay = FindOverlay(pe);
    member.Member("file_offset", overlay.fileOffset);
    member.Member("size", overlay.size);
}

// The output budget of the debug entries (ObjectWriter::Array). A linker writes a few entries and a
// PDB path of a few hundred characters at most; a crafted directory can point 256 entries at
// CodeView records of 64 KiB of control bytes, six characters each once written, in the path and
// in the symbol server key (300 MB). The budget holds one such entry whole (1.2 MB).
constexpr uint64_t kDebugBudget = uint64_t{2} << 20;

void WriteDebug(const PeFile& pe, ObjectWriter& member) {
    DebugDirectory debug;
    if (!ReadDebugDirectory(pe, debug)) {
        member.Error(debug.errorCode, debug.error);
        return;
    }
    member.Member("rva", debug.rva);
    member.Member("size", debug.size);
    member.Member("file_offset", debug.fileOffset);
    member.Member("number_of_entries", debug.entryCount);
    // Array reports whether every entry fit within the budget, and that result goes to Cut with
    // the same budget.
    const bool whole = member.Array("entries", debug.entries, DebugEntryJson, kDebugBudget);
    member.Cut(whole, kDebugBudget);
    // `capped` marks that fewer entries were read than the directory's entry count.
    if (debug.entries.size() < debug.entryCount) member.Member("capped", true);
}

void WriteCertificates(const PeFile& pe, ObjectWriter& member) {
    CertificateTable table;
    if (!ReadCertificateTable(pe, table)) {
        member.Error(table.errorCode, table.error);
        return;
    }
    member.Member("file_offset", table.fileOffset);
    member.Member("size", table.size);
    // Each certificate is shown only by the three fields of its header.
    member.Array("entries", table.certificates, [](const WIN_CERTIFICATE_HEADER& certificate) {
        return Json{{"length", certificate.dwLength},
                    {"revision", certificate.wRevision},
                    {"type", certificate.wCertificateType}};
    });
    if (table.capped) member.Member("capped", true);
}

void WriteRichHeader(const PeFile& pe, ObjectWriter& member) {
    RichHeader rich;
    if (!ReadRichHeader(pe, rich)) {
        member.Error(rich.errorCode, rich.error);
        return;
    }
    member.Member("file_offset", rich.fileOffset);
    member.Member("key", rich.key);
    // Compares the checksum computed over the header with its stored key.
    member.Member("checksum_matches", rich.computedChecksum == rich.key);
    member.Array("entries", rich.entries, [](const RichEntry& entry) {
        return Json{{"product_id", entry.productId}, {"build", entry.build}, {"count", entry.count}};
    });
    // `hash` is the MD5 digest of the header's clear bytes.
    member.Member("hash", Md5Hex(rich.clearBytes));
}

}  // namespace vantor
