// SPDX-License-Identifier: Apache-2.0
// vantor-json's image facts on crafted images: one table of cases per group of members, each
// case comparing the group's whole value.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/image_builder.h"
#include "tests/support/json_member.h"

namespace {

using vantor::builder::ImageBuilder;
using testing_support::ExpectMember;
using testing_support::MemberOf;

// 0x80 + 4 + 20 + 64 = 0xD8. The PE header sits at 0x80 and starts with the four-byte signature.
// The COFF file header takes 20 bytes. CheckSum lies 64 bytes into the optional header in both
// PE32 and PE32+.
constexpr uint32_t kCheckSumField = 0x80 + 4 + 20 + 64;  // the builder's PE header lies at 0x80
// Index of the debug directory among the optional header's data directories.
constexpr uint32_t kDebugEntry = 6;
// Index of the certificate table. Its "rva" is a plain file offset, not an address, so the tests
// below give it file offsets such as 0x600.
constexpr uint32_t kCertificateEntry = 4;

using Case = testing_support::MemberCase;

// One section of 0x200 raw bytes at 0x400, the raw data filled with `fill`.
ImageBuilder OneSection(ImageBuilder::Kind kind = ImageBuilder::Kind::Pe32, uint8_t fill = 0) {
    // The raw data spans 0x400..0x600, so a file built from this ends at 0x600 (1536). That is the
    // overlay offset the later expectations use.
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x200, 0x400, 0x200);
    image.Place(0x400, std::vector<uint8_t>(0x200, fill));
    return image;
}

// Takes the builder by value, so a case can build from a temporary or a named builder in one
// expression.
std::vector<uint8_t> Built(ImageBuilder image) { return image.Build(); }

// --- headers -----------------------------------------------------------------------------------

TEST(ImageJson, Headers) {
    ImageBuilder plus = OneSection(ImageBuilder::Kind::Pe32Plus);
    plus.optionalHeader64.ImageBase = 0xFFFF800000010000ull;  // beyond 2^53: a double would round it
    // 0x22 | 0x40 = 0x62 = 98. Only the two bits with names appear in characteristic_names.
    plus.fileHeader.Characteristics = 0x0022 | 0x0040;         // bit 0x40 has no published name
    // 0x8160 = 0x8000 + 0x100 + 0x40 + 0x20 = 33120. These give the four names in the expectation:
    // TERMINAL_SERVER_AWARE, NX_COMPAT, DYNAMIC_BASE and HIGH_ENTROPY_VA.
    plus.optionalHeader64.DllCharacteristics = 0x8160;
    plus.optionalHeader64.Subsystem = 4;                        // no published name
    plus.optionalHeader64.NumberOfRvaAndSizes = 20;             // only 16 entries exist
    plus.SetDataDirectory(15, 0x1000, 8);                       // the reserved entry
    // Set after entry 15, yet the expectation lists entry 2 first. Directories are listed by
    // index, and entries left at zero are left out.
    plus.SetDataDirectory(2, 0x1100, 16);
    // The 64-bit image base is written as a hex string so no digit is lost.
    const std::string plusHeaders =
        R"({"machine":34404,"machine_name":"IMAGE_FILE_MACHINE_AMD64","time_date_stamp":1593835520,)"
        R"("characteristics":98,"characteristic_names":["IMAGE_FILE_EXECUTABLE_IMAGE","IMAGE_FILE_LARGE_ADDRESS_AWARE"],)"
        R"("magic":523,"linker_version":{"major":2,"minor":40},"image_base":"0xffff800000010000",)"
        R"("section_alignment":4096,"file_alignment":512,"size_of_image":8192,"size_of_headers":1024,)"
        R"("subsystem":4,"dll_characteristics":33120,"dll_characteristic_names":["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA",)"
        R"("IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE","IMAGE_DLLCHARACTERISTICS_NX_COMPAT",)"
        R"("IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"],"checksum":{"stored":0,"computed":38488},)"
        R"("operating_system_version":{"major":6,"minor":0},"subsystem_version":{"major":6,"minor":0},)"
        R"("number_of_rva_and_sizes":20,"data_directories":[{"index":2,"name":"IMAGE_DIRECTORY_ENTRY_RESOURCE",)"
        R"("rva":4352,"size":16},{"index":15,"name":"IMAGE_DIRECTORY_ENTRY_RESERVED","rva":4096,"size":8}]})";

    ImageBuilder none = OneSection();
    none.optionalHeader32.NumberOfRvaAndSizes = 0;
    none.SetDataDirectory(0, 0x1000, 8);  // beyond NumberOfRvaAndSizes: not an entry
    ExpectMember("headers", {{"PE32+, 64-bit image base, unnamed values, more than 16 entries", Built(plus), plusHeaders}});
    // Only the tail of the headers object matters here, so it is searched as a substring rather
    // than compared whole.
    const std::string noneHeaders = MemberOf(Built(none), "headers");
    EXPECT_NE(noneHeaders.find(R"("number_of_rva_and_sizes":0,"data_directories":[]})"), std::string::npos) << noneHeaders;
}

// The checksum as pefile's generate_checksum() gives it for the same bytes (each value checked with it).
TEST(ImageJson, ComputedChecksum) {
    ImageBuilder stored = OneSection(ImageBuilder::Kind::Pe32, 0xFF);
    stored.optionalHeader32.CheckSum = 0x12345678;  // the field's own bytes count as zero
    ImageBuilder odd = OneSection(ImageBuilder::Kind::Pe32, 0xFF);
    odd.fileSize = 0x601;  // an odd last byte is a word of its own
    odd.Place(0x600, {0xAB});
    ImageBuilder carries = OneSection(ImageBuilder::Kind::Pe32, 0xFF);
    // Sets the four bytes just before CheckSum to all ones. The running sum then overflows 16 bits
    // and has to carry when it is folded.
    carries.Place(kCheckSumField - 4, {0xFF, 0xFF, 0xFF, 0xFF});
    // Builds the members in the order the program writes them, stored then computed.
    const auto checksum = [](uint32_t stored, uint32_t computed) {
        return R"({"stored":)" + std::to_string(stored) + R"(,"computed":)" + std::to_string(computed) + "}";
    };
    for (const Case& c : std::vector<Case>{
             {"a stored checksum", Built(stored), checksum(0x12345678, 61072)},
             {"an odd length", Built(odd), checksum(0, 61244)},
             {"carries around the fold", Built(carries), checksum(0, 60048)},
         }) {
        // ordered_json keeps member order, so dump() can be compared with the expected text
        // character for character.
        const auto headers = nlohmann::ordered_json::parse(MemberOf(c.image, "headers"));
        EXPECT_EQ(headers["checksum"].dump(), c.expected) << c.name;
    }
}

// --- sections ----------------------------------------------------------------------------------

TEST(ImageJson, SectionsAndEntropy) {
    ImageBuilder image;
    // The virtual size is 0x100, but entropy is taken over all 0x200 raw bytes. Each value 0..255
    // appears twice, so p = 1/256 for each, which gives exactly 8 bits.
    image.AddSection(".text", 0x1000, 0x100, 0x400, 0x200);
    std::vector<uint8_t> everyValue(0x200);
    for (size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<uint8_t>(i);
    image.Place(0x400, everyValue);                                      // 8 bits per byte
    // Raw bytes 0x600..0x6FF stay zero and 0x700..0x7FF become ones, so p = 1/2 each and entropy
    // is 1. 0xC0500040 is WRITE, READ, ALIGN_16BYTES and INITIALIZED_DATA, or 3226468416.
    image.AddSection(".data", 0x2000, 0x100, 0x600, 0x200, 0xC0500040);  // half 0, half 1: 1 bit
    image.Place(0x700, std::vector<uint8_t>(0x100, 1));
    image.AddSection(".bss", 0x3000, 0x100, 0, 0, 0xC0000080);  // no raw data
    // Eight name bytes with no terminating zero. The 0xE9 byte shows up in the output as "é", one
    // character per byte.
    image.AddSection("\xe9long.nm", 0x4000, 0x100, 0x800, 0x200);  // eight bytes, no zero
    // The section's raw range is 0x800..0xA00, but the file stops at 0x900.
    image.fileSize = 0x900;  // half of the last section's raw data lies beyond the end
    // Of the 0x100 bytes inside the file, 128 are sevens and 128 are zeros, giving entropy 1.0.
    // The missing half is not counted as zeros, which would have lowered it.
    image.Place(0x800, std::vector<uint8_t>(0x80, 7));
    ExpectMember("sections", {{"entropy of the bytes in the file, names of eight bytes", Built(image),
        R"({"entries":[{"name":".text","virtual_address":4096,"virtual_size":256,"pointer_to_raw_data":1024,)"
        R"("size_of_raw_data":512,"characteristics":1610612768,"characteristic_names":["IMAGE_SCN_CNT_CODE",)"
        R"("IMAGE_SCN_MEM_EXECUTE","IMAGE_SCN_MEM_READ"],"entropy":8.0},)"
        R"({"name":".data","virtual_address":8192,"virtual_size":256,"pointer_to_raw_data":1536,"size_of_raw_data":512,)"
        R"("characteristics":3226468416,"characteristic_names":["IMAGE_SCN_CNT_INITIALIZED_DATA","IMAGE_SCN_MEM_READ",)"
        R"("IMAGE_SCN_MEM_WRITE","IMAGE_SCN_ALIGN_16BYTES"],"entropy":1.0},)"
        R"({"name":".bss","virtual_address":12288,"virtual_size":256,"pointer_to_raw_data":0,"size_of_raw_data":0,)"
        R"("characteristics":3221225600,"characteristic_names":["IMAGE_SCN_CNT_UNINITIALIZED_DATA","IMAGE_SCN_MEM_READ",)"
        R"("IMAGE_SCN_MEM_WRITE"],"entropy":0.0},)"
        R"({"name":"élong.nm","virtual_address":16384,"virtual_size":256,"pointer_to_raw_data":2048,)"
        R"("size_of_raw_data":512,"characteristics":1610612768,"characteristic_names":["IMAGE_SCN_CNT_CODE",)"
        R"("IMAGE_SCN_MEM_EXECUTE","IMAGE_SCN_MEM_READ"],"entropy":1.0}]})"}});
}

// Sections may share raw bytes: each section's entropy is that of its own range, however the
// ranges overlap, nest, repeat or touch.
TEST(ImageJson, EntropyOfOverlappingSections) {
    ImageBuilder image;
    std::vector<uint8_t> everyValue(0x100);
    for (size_t i = 0; i < everyValue.size(); ++i) everyValue[i] = static_cast<uint8_t>(i);
    // 0x400..0x4FF holds every value and 0x500..0x5FF holds ones. That is 256 distinct values,
    // with the value 1 appearing 257 times.
    image.AddSection(".all", 0x1000, 0x200, 0x400, 0x200);    // every value once, 1 another 256 times
    image.AddSection(".ones", 0x2000, 0x100, 0x500, 0x100);   // inside the first: 1 only
    // Covers 0x480..0x57F: 128 values once each (p = 1/256) and 128 ones (p = 1/2). That gives 128
    // × 8/256 + 0.5 × 1 = 4.5.
    image.AddSection(".half", 0x3000, 0x100, 0x480, 0x100);   // 128..255 once each, then 128 ones
    image.AddSection(".again", 0x4000, 0x200, 0x400, 0x200);  // the first one's range again
    image.AddSection(".next", 0x5000, 0x100, 0x600, 0x100);   // starts where the others end: zeros
    image.Place(0x400, everyValue);
    image.Place(0x500, std::vector<uint8_t>(0x100, 1));
    const auto sections = nlohmann::ordered_json::parse(MemberOf(Built(image), "sections"));
    std::vector<double> entropies;
    for (const auto& section : sections["entries"]) entropies.push_back(section["entropy"].get<double>());
    // Doubles are compared exactly, so each expected value must equal what the JSON text parses
    // to.
    EXPECT_EQ(entropies, (std::vector<double>{4.981552, 0.0, 4.5, 4.981552, 0.0}));
}

// --- overlay -----------------------------------------------------------------------------------

TEST(ImageJson, Overlay) {
    ImageBuilder appended = OneSection();
    // 0x100 bytes follow the section's raw data at 0x600, so the overlay is 256 bytes.
    appended.fileSize = 0x700;
    ImageBuilder directoryLast = OneSection();
    directoryLast.fileSize = 0x700;
    // RVA 0x1180 maps to file offset 0x580, so the directory ends at 0x680 = 1664, past the raw
    // data. The overlay then starts there and is 0x700 - 0x680 = 128 bytes.
    directoryLast.SetDataDirectory(2, 0x1180, 0x100);  // ends at file offset 0x680
    ImageBuilder certificatesLast = OneSection();
    certificatesLast.fileSize = 0x700;
    // The table occupies 0x600..0x700, yet the overlay still starts at 0x600 and covers all 256
    // bytes.
    certificatesLast.SetDataDirectory(kCertificateEntry, 0x600, 0x100);  // outside the image: the overlay
    ExpectMember("overlay", {
        {"no overlay", Built(OneSection()), R"({"file_offset":1536,"size":0})"},
        {"bytes after the last section", Built(appended), R"({"file_offset":1536,"size":256})"},
        {"a directory beyond the sections", Built(directoryLast), R"({"file_offset":1664,"size":128})"},
        {"the certificate table does not count", Built(certificatesLast), R"({"file_offset":1536,"size":256})"},
    });
}

// --- debug directory ---------------------------------------------------------------------------

constexpr uint32_t kDebugRva = 0x1100;  // file offset 0x500

// A debug directory of the given entries at kDebugRva, and each record at its file offset.
ImageBuilder WithDebugEntries(const std::vector<std::vector<uint32_t>>& entries, uint32_t directorySize = 0) {
    ImageBuilder image = OneSection();
    // File offset of kDebugRva: 0x1100 - 0x1000 + 0x400 = 0x500.
    uint32_t at = 0x500;
    for (const std::vector<uint32_t>& fields : entries) {
        // Characteristics, TimeDateStamp, MajorVersion | MinorVersion << 16, Type, SizeOfData,
        // AddressOfRawData, PointerToRawData.
        for (uint32_t field : fields) {
            image.PlaceU32(at, field);
            at += 4;
        }
    }
    // Each entry is seven 32-bit fields, 28 bytes. A directorySize of zero means "derive it from
    // the entries", so a caller cannot ask for a size of zero.
    image.SetDataDirectory(kDebugEntry, kDebugRva, directorySize != 0 ? directorySize : 28 * static_cast<uint32_t>(entries.size()));
    return image;
}

// A CodeView record: its fixed fields, then the path and its terminating zero.
std::vector<uint8_t> CodeView(const std::string& fixedFields, const std::string& path) {
    const std::string record = fixedFields + path + '\0';
    return {record.begin(), record.end()};
}

// Age 26, GUID 3F2504E0-4F89-11D3-9A0C-0305E82C3301.
const std::string kRsdsFields("RSDS\xE0\x04\x25\x3F\x89\x4F\xD3\x11\x9A\x0C\x03\x05\xE8\x2C\x33\x01\x1A\0\0\0", 24);
// Signature 0x12345678, age 3.
const std::string kNb10Fields("NB10\0\0\0\0\x78\x56\x34\x12\x03\0\0\0", 16);

TEST(ImageJson, DebugDirectory) {
    const std::vector<uint8_t> rsds = CodeView(kRsdsFields, "C:\\build\\out\\app.pdb");
    // The record is 24 fixed bytes, 20 path characters and a zero: 45, the size_of_data expected.
    // The second entry's version word 0x00010000 holds the minor version in its high half, so it
    // reads as minor 1.
    ImageBuilder codeView = WithDebugEntries({{0, 0x5F000000, 0, 2, static_cast<uint32_t>(rsds.size()), 0x1200, 0x600},
                                              {0, 0x5F000000, 0x00010000, 16, 0, 0, 0}});
    // Extends the file so the record at 0x600 lies inside it.
    codeView.fileSize = 0x700;
    codeView.Place(0x600, rsds);

    const std::vector<uint8_t> nb10 = CodeView(kNb10Fields, "old.pdb");
    // The symbol server key is the file name, the signature in hex, the age, and the name again:
    // "old.pdb/123456783/old.pdb".
    ImageBuilder oldForm = WithDebugEntries({{0, 0, 0, 2, static_cast<uint32_t>(nb10.size()), 0, 0x600}});
    oldForm.fileSize = 0x700;
    oldForm.Place(0x600, nb10);

    // The three records are four bytes of an unknown signature, eight bytes that are too short for
    // the fixed fields, and one at 0x900, past the file's end at 0x700.
    ImageBuilder oddForm = WithDebugEntries({{0, 0, 0, 2, 24, 0, 0x600}, {0, 0, 0, 2, 8, 0, 0x610}, {0, 0, 0, 2, 24, 0, 0x900}});
    oddForm.fileSize = 0x700;
    oddForm.Place(0x600, {'R', 'S', 'D', 'X'});
    oddForm.Place(0x610, {'R', 'S', 'D', 'S'});

    // The directory claims two entries (56 bytes), but the file ends 10 bytes into the second. The
    // whole member then becomes an error rather than a one-entry list.
    ImageBuilder truncated = WithDebugEntries({{0, 0, 0, 16, 0, 0, 0}}, 2 * 28);
    truncated.fileSize = 0x500 + 28 + 10;
    ImageBuilder beyond = OneSection();
    // RVA 0x8000 lies in no section, so the directory cannot be mapped to the file.
    beyond.SetDataDirectory(kDebugEntry, 0x8000, 28);

    const std::string entry = R"("time_date_stamp":1593835520,"version":{"major":0,"minor":0},)";
    ExpectMember("debug", {
        {"no directory", Built(OneSection()), R"({"error":"File has no debug directory","code":"absent"})"},
        {"a CodeView record in the RSDS form, and a second entry", Built(codeView),
         R"({"rva":4352,"size":56,"file_offset":1280,"number_of_entries":2,"entries":[)"
         R"({"type":2,"type_name":"IMAGE_DEBUG_TYPE_CODEVIEW",)" + entry +
         R"("size_of_data":45,"address_of_raw_data":4608,"pointer_to_raw_data":1536,"codeview":{"form":"RSDS",)"
         R"("guid":"3F2504E0-4F89-11D3-9A0C-0305E82C3301","age":26,"pdb_path":"C:\\build\\out\\app.pdb",)"
         R"("symbol_server_key":"app.pdb/3F2504E04F8911D39A0C0305E82C33011A/app.pdb"}},)"
         R"({"type":16,"type_name":"IMAGE_DEBUG_TYPE_REPRO","time_date_stamp":1593835520,"version":{"major":0,"minor":1},)"
         R"("size_of_data":0,"address_of_raw_data":0,"pointer_to_raw_data":0}]})"},
        {"a CodeView record in the NB10 form", Built(oldForm),
         R"({"rva":4352,"size":28,"file_offset":1280,"number_of_entries":1,"entries":[{"type":2,)"
         R"("type_name":"IMAGE_DEBUG_TYPE_CODEVIEW","time_date_stamp":0,"version":{"major":0,"minor":0},"size_of_data":24,)"
         R"("address_of_raw_data":0,"pointer_to_raw_data":1536,"codeview":{"form":"NB10","signature":305419896,)"
         R"("age":3,"pdb_path":"old.pdb","symbol_server_key":"old.pdb/123456783/old.pdb"}}]})"},
        {"an unknown form, a record too short, a record beyond the file", Built(oddForm),
         R"({"rva":4352,"size":84,"file_offset":1280,"number_of_entries":3,"entries":[)"
         R"({"type":2,"type_name":"IMAGE_DEBUG_TYPE_CODEVIEW","time_date_stamp":0,"version":{"major":0,"minor":0},)"
         R"("size_of_data":24,"address_of_raw_data":0,"pointer_to_raw_data":1536,)"
         R"("codeview":{"error":"CodeView record has the unknown signature 0x58445352","code":"malformed"}},)"
         R"({"type":2,"type_name":"IMAGE_DEBUG_TYPE_CODEVIEW","time_date_stamp":0,"version":{"major":0,"minor":0},)"
         R"("size_of_data":8,"address_of_raw_data":0,"pointer_to_raw_data":1552,)"
         R"("codeview":{"error":"CodeView record is shorter than its fixed fields","code":"malformed"}},)"
         R"({"type":2,"type_name":"IMAGE_DEBUG_TYPE_CODEVIEW","time_date_stamp":0,"version":{"major":0,"minor":0},)"
         R"("size_of_data":24,"address_of_raw_data":0,"pointer_to_raw_data":2304,)"
         R"("codeview":{"error":"CodeView record is not in file","code":"outside_file"}}]})"},
        {"an entry cut by the end of the file", Built(truncated), R"({"error":"Debug directory passes the end of the file","code":"outside_file"})"},
        {"a directory beyond the file", Built(beyond), R"({"error":"Debug directory is not in file","code":"outside_file"})"},
    });
}

TEST(ImageJson, DebugEntriesBeyondTheCapAreCounted) {
    // Passes no entries, only a directory size of 300 entries. The entries are the zero bytes the
    // file holds there.
    ImageBuilder image = WithDebugEntries({}, 300 * 28);
    // The file holds all 300 entries, so the list stops at 256 only because of the cap, not the
    // end of the file.
    image.fileSize = 0x500 + 300 * 28;
    const auto debug = nlohmann::ordered_json::parse(MemberOf(Built(image), "debug"));
    EXPECT_EQ(debug["number_of_entries"], 300);
    EXPECT_EQ(debug["entries"].size(), 256u);
    EXPECT_EQ(debug["capped"], true);
}

// --- certificate table -------------------------------------------------------------------------

TEST(ImageJson, CertificateTable) {
    // An entry of 13 bytes padded to 16, then one of 8 without padding.
    ImageBuilder two = OneSection();
    two.fileSize = 0x618;
    // The header fields are a length (u32), a revision (u16) and a type (u16). Here that is length
    // 13, revision 0x0200 = 512, type 2. The next entry starts at 13 rounded up to 8, which is
    // 0x610.
    two.Place(0x600, {13, 0, 0, 0, 0, 2, 2, 0});
    two.Place(0x610, {8, 0, 0, 0, 0, 1, 1, 0});
    // 0x18 = 16 for the padded first entry plus 8 for the second.
    two.SetDataDirectory(kCertificateEntry, 0x600, 0x18);
    ImageBuilder empty = OneSection();
    // A size of zero counts as no table, the same as a directory never set.
    empty.SetDataDirectory(kCertificateEntry, 0x600, 0);
    ImageBuilder tooShort = OneSection();
    tooShort.fileSize = 0x610;
    // A length of 4 cannot hold the 8-byte header itself.
    tooShort.Place(0x600, {4, 0, 0, 0, 0, 2, 2, 0});
    tooShort.SetDataDirectory(kCertificateEntry, 0x600, 0x10);
    ImageBuilder passes = OneSection();
    passes.fileSize = 0x610;
    // A length of 0x20 runs past the table's 0x10 bytes, even though the table itself fits in the
    // file.
    passes.Place(0x600, {0x20, 0, 0, 0, 0, 2, 2, 0});
    passes.SetDataDirectory(kCertificateEntry, 0x600, 0x10);
    ImageBuilder beyond = OneSection();
    // The file ends at 0x600, where this table would start.
    beyond.SetDataDirectory(kCertificateEntry, 0x600, 0x10);
    ExpectMember("certificates", {
        {"two entries", Built(two),
         R"({"file_offset":1536,"size":24,"entries":[{"length":13,"revision":512,"type":2},{"length":8,"revision":256,"type":1}]})"},
        {"no table", Built(OneSection()), R"({"error":"File has no certificate table","code":"absent"})"},
        {"an empty table", Built(empty), R"({"error":"File has no certificate table","code":"absent"})"},
        {"an entry shorter than its header", Built(tooShort), R"({"error":"Certificate 1 is shorter than its 8-byte header","code":"malformed"})"},
        {"an entry longer than the table", Built(passes), R"({"error":"Certificate 1 passes the end of the certificate table","code":"malformed"})"},
        {"a table beyond the file", Built(beyond), R"({"error":"Certificate table passes the end of the file","code":"outside_file"})"},
    });
}

}  // namespace

// --- Rich header -------------------------------------------------------------------------------

// A Rich header at `at` (where the linker puts it by default) with the given tools and counts,
// masked with `key`, and the PE header 0x80 bytes after it.
ImageBuilder WithRichHeader(uint32_t key, const std::vector<std::pair<uint32_t, uint32_t>>& entries,
                            uint32_t at = 0x80) {
    ImageBuilder image = OneSection();
    // Puts the PE header 0x80 bytes after the Rich header's start, past the entries for the counts
    // used here.
    image.dosHeader.e_lfanew = static_cast<int32_t>(at + 0x80);
    // The first value is the DanS marker, followed by three zero words. Each is masked with the
    // key, just like the entries.
    for (uint32_t value : {0x536E6144u, 0u, 0u, 0u}) {
        image.PlaceU32(at, value ^ key);
        at += 4;
    }
    // Each entry is a tool word (product id in the high 16 bits, build in the low 16) and a count,
    // both masked. For example, 0x0104784B gives product 0x0104 = 260 and build 0x784B = 30795.
    for (const auto& [tool, count] : entries) {
        image.PlaceU32(at, tool ^ key);
        image.PlaceU32(at + 4, count ^ key);
        at += 8;
    }
    // "Rich" and the key that follows it are written unmasked, so a reader can find the key and
    // unmask backwards.
    image.Place(at, {'R', 'i', 'c', 'h'});
    image.PlaceU32(at + 4, key);
    return image;
}

TEST(ImageJson, RichHeader) {
    // Tool 0x0104 build 30795 used 12 times, tool 0x0103 build 30795 once. The key is the
    // checksum of this DOS header and these entries; pefile gives the hash.
    const std::vector<std::pair<uint32_t, uint32_t>> tools = {{0x0104784B, 12}, {0x0103784B, 1}};
    // Expected to equal the checksum the program computes, so checksum_matches is true. The case
    // that uses key ^ 1 expects false.
    const uint32_t key = 0x8A737897;
    const std::string entries =
        R"("entries":[{"product_id":260,"build":30795,"count":12},{"product_id":259,"build":30795,"count":1}],)";
    ImageBuilder noDans = OneSection();
    // The PE header moves to 0x100 so that the bytes at 0x90 lie in the DOS stub area.
    noDans.dosHeader.e_lfanew = 0x100;
    // "Rich" and a key with no masked DanS before them.
    noDans.Place(0x90, {'R', 'i', 'c', 'h', 1, 2, 3, 4});
    // Starts at 0x1000, the first byte past the 4096 searched, with the PE header at 0x1080.
    ImageBuilder far = WithRichHeader(key, tools, 0x1000);  // beyond the bytes searched
    far.optionalHeader32.SizeOfHeaders = 0x1200;
    // The headers now run to 0x1200, so the raw data moves there to stay clear of them.
    far.sections[0].PointerToRawData = 0x1200;
    ExpectMember("rich_header", {
        {"entries, key and checksum", Built(WithRichHeader(key, tools)),
         R"({"file_offset":128,"key":)" + std::to_string(key) + R"(,"checksum_matches":true,)" + entries + R"("hash":"dddc7dafd6c14b04253cb37984c222ca"})"},
        {"a key that is not the checksum", Built(WithRichHeader(key ^ 1, tools)),
         R"({"file_offset":128,"key":)" + std::to_string(key ^ 1) + R"(,"checksum_matches":false,)" + entries + R"("hash":"dddc7dafd6c14b04253cb37984c222ca"})"},
        {"no Rich header", Built(OneSection()), R"({"error":"File has no Rich header","code":"absent"})"},
        {"no DanS marker", Built(noDans), R"({"error":"Rich header has no DanS marker","code":"malformed"})"},
        {"beyond the bytes searched", Built(far), R"({"error":"File has no Rich header in its first 4096 bytes","code":"absent"})"},
    });
}
