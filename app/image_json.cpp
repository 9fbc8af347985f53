// SPDX-License-Identifier: Apache-2.0
#include "app/image_json.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/json_report.h"
#include "app/md5.h"
#include "pe/certificates.h"
#include "pe/debug_directory.h"
#include "pe/overlay.h"
#include "pe/published_names.h"
#include "pe/rich_header.h"

namespace vantor {

namespace {

using Json = nlohmann::ordered_json;

// The shape every group takes when it cannot be read: an object whose only member is `error`, so a
// reader can tell failure by testing for that member.
Json ErrorJson(const std::string& error) { return {{"error", error}}; }

// A 64-bit value as text, "0x" and lower-case hexadecimal digits: a JSON number beyond 2^53
// loses digits in JavaScript and in jq, a string does not.
std::string HexText(uint64_t value) {
    // "0x" plus at most 16 hexadecimal digits plus the terminating zero is 19 characters, so 24
    // always holds the text; for example 0x140000000 prints as "0x140000000".
    char text[24];
    std::snprintf(text, sizeof text, "0x%" PRIx64, value);
    return text;
}

// The name's member, left out for a value the format does not name.
void AddName(Json& object, const char* member, const char* name) {
    if (name != nullptr) object[member] = name;
}

// The list starts as an empty array, so a value with no named bits gives [] rather than null.
Json Names(const std::vector<const char*>& names) {
    Json list = Json::array();
    for (const char* name : names) list.push_back(name);
    return list;
}

Json Version(uint32_t major, uint32_t minor) { return {{"major", major}, {"minor", minor}}; }

// Only the entries that the header counts are listed, and never more than the array holds: a
// header claiming 0x10000 entries stops at kNumberOfDirectoryEntries.
Json DataDirectoriesJson(uint32_t numberOfRvaAndSizes, const IMAGE_DATA_DIRECTORY (&directories)[kNumberOfDirectoryEntries]) {
    Json list = Json::array();
    for (uint32_t index = 0; index < numberOfRvaAndSizes && index < kNumberOfDirectoryEntries; ++index) {
        const IMAGE_DATA_DIRECTORY& directory = directories[index];
        // An entry with both fields zero is left out, so each kept entry carries its own index to
        // say which directory it is.
        if (directory.VirtualAddress == 0 && directory.Size == 0) continue;
        Json entry = {{"index", index}};
        AddName(entry, "name", DataDirectoryName(index));
        entry["rva"] = directory.VirtualAddress;
        entry["size"] = directory.Size;
        list.push_back(std::move(entry));
    }
    return list;
}

// The section name: its 8 bytes up to the first zero.
std::string SectionName(const IMAGE_SECTION_HEADER& section) {
    // One byte longer than the field and zero-filled, so a name using all 8 bytes with no zero
    // still ends at the 9th.
    char name[kShortNameSize + 1] = {};
    std::memcpy(name, section.Name, kShortNameSize);
    return BytesAsText(name);
}

Json CodeViewJson(const CodeViewRecord& record) {
    // A record that could not be read gives the error alone, with none of its fields.
    if (!record.error.empty()) return ErrorJson(record.error);
    Json object = {{"form", record.form}};
    // The RSDS form identifies its PDB by a GUID; any other form is reported with its numeric
    // signature instead.
    if (std::strcmp(record.form, "RSDS") == 0) {
        object["guid"] = GuidText(record.guid);
    } else {
        object["signature"] = record.signature;
    }
    object["age"] = record.age;
    // The path's bytes go through BytesAsText, so any byte above 0x7F becomes two-byte UTF-8 and
    // the JSON stays valid text.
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
    // Only entries whose data was recognised as a CodeView record get the `codeview` member.
    if (debugEntry.hasCodeView) object["codeview"] = CodeViewJson(debugEntry.codeView);
    return object;
}

}  // namespace

Json HeadersJson(const PeFile& pe, const ContentScan& scan) {
    const IMAGE_FILE_HEADER& file = pe.fileHeader;
    Json object = {{"machine", file.Machine}};
    AddName(object, "machine_name", MachineName(file.Machine));
    object["time_date_stamp"] = file.TimeDateStamp;
    object["characteristics"] = file.Characteristics;
    object["characteristic_names"] = Names(FileCharacteristicNames(file.Characteristics));
    // The lambda is generic, so the same member list serves both optional header layouts;
    // ImageBase is 64 bits wide in one of them, hence HexText.
    pe.WithOptionalHeader([&](const auto& header) {
        object["magic"] = header.Magic;
        object["linker_version"] = Version(header.MajorLinkerVersion, header.MinorLinkerVersion);
        object["image_base"] = HexText(header.ImageBase);
        object["section_alignment"] = header.SectionAlignment;
        object["file_alignment"] = header.FileAlignment;
        object["size_of_image"] = header.SizeOfImage;
        object["size_of_headers"] = header.SizeOfHeaders;
        object["subsystem"] = header.Subsystem;
        AddName(object, "subsystem_name", SubsystemName(header.Subsystem));
        object["dll_characteristics"] = header.DllCharacteristics;
        object["dll_characteristic_names"] = Names(DllCharacteristicNames(header.DllCharacteristics));
        // The stored checksum is shown beside the one computed by the scan, or the scan's error
        // replaces both when the scan failed.
        object["checksum"] = scan.error.empty() ? Json{{"stored", header.CheckSum}, {"computed", scan.computedChecksum}}
                                                : ErrorJson(scan.error);
        object["operating_system_version"] =
            Version(header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion);
        object["subsystem_version"] = Version(header.MajorSubsystemVersion, header.MinorSubsystemVersion);
        object["number_of_rva_and_sizes"] = header.NumberOfRvaAndSizes;
        object["data_directories"] = DataDirectoriesJson(header.NumberOfRvaAndSizes, header.DataDirectory);
    });
    return object;
}

Json SectionsJson(const PeFile& pe, const ContentScan& scan) {
    // The entropies are indexed in step with sectionHeaders, so without a successful scan no
    // section is listed at all.
    if (!scan.error.empty()) return ErrorJson(scan.error);
    Json list = Json::array();
    for (size_t index = 0; index < pe.sectionHeaders.size(); ++index) {
        const IMAGE_SECTION_HEADER& section = pe.sectionHeaders[index];
        list.push_back({{"name", SectionName(section)},
                        {"virtual_address", section.VirtualAddress},
                        {"virtual_size", section.Misc.VirtualSize},
                        {"pointer_to_raw_data", section.PointerToRawData},
                        {"size_of_raw_data", section.SizeOfRawData},
                        {"characteristics", section.Characteristics},
                        {"characteristic_names", Names(SectionCharacteristicNames(section.Characteristics))},
                        {"entropy", scan.sectionEntropy[index]}});
    }
    // The list is wrapped in an object so that success and failure both give an object for
    // `sections`.
    return {{"entries", std::move(list)}};
}

Json OverlayJson(const PeFile& pe) {
    // The overlay is always reported as an offset and a size, with no error member.
    const Overlay overlay = FindOverlay(pe);
    return {{"file_offset", overlay.fileOffset}, {"size", overlay.size}};
}

Json DebugJson(const PeFile& pe) {
    DebugDirectory debug;
    if (!ReadDebugDirectory(pe, debug)) return ErrorJson(debug.error);
    Json entries = Json::array();
    for (const DebugEntry& entry : debug.entries) entries.push_back(DebugEntryJson(entry));
    Json object = {{"rva", debug.rva},
                   {"size", debug.size},
                   {"file_offset", debug.fileOffset},
                   {"number_of_entries", debug.entryCount},
                   {"entries", std::move(entries)}};
    // Marks a directory that claims more entries than were kept, so a reader knows the list is not
    // the whole count.
    if (debug.entries.size() < debug.entryCount) object["capped"] = true;
    return object;
}

Json CertificatesJson(const PeFile& pe) {
    CertificateTable table;
    if (!ReadCertificateTable(pe, table)) return ErrorJson(table.error);
    Json entries = Json::array();
    for (const WIN_CERTIFICATE_HEADER& certificate : table.certificates) {
        entries.push_back({{"length", certificate.dwLength},
                           {"revision", certificate.wRevision},
                           {"type", certificate.wCertificateType}});
    }
    Json object = {{"file_offset", table.fileOffset}, {"size", table.size}, {"entries", std::move(entries)}};
    // Set when the table held more certificates than were read.
    if (table.capped) object["capped"] = true;
    return object;
}

Json RichHeaderJson(const PeFile& pe) {
    RichHeader rich;
    if (!ReadRichHeader(pe, rich)) return ErrorJson(rich.error);
    Json entries = Json::array();
    for (const RichEntry& entry : rich.entries) {
        entries.push_back({{"product_id", entry.productId}, {"build", entry.build}, {"count", entry.count}});
    }
    // Unlike the other groups, no `capped` member: every entry read is listed.
    return {{"file_offset", rich.fileOffset},
            {"key", rich.key},
            {"checksum_matches", rich.computedChecksum == rich.key},
            {"entries", std::move(entries)},
            {"hash", Md5Hex(rich.clearBytes)}};
}

}  // namespace vantor
