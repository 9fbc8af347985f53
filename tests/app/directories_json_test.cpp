// SPDX-License-Identifier: Apache-2.0
// vantor-json's tls, load_config, relocations and exceptions members, and the export directory's
// own facts, on crafted images: one table of cases per member, sound and hostile, each comparing
// the member's whole value; and the caps.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/export_builder.h"
#include "builder/image_builder.h"
#include "tests/support/json_member.h"

namespace {

using vantor::IMAGE_EXPORT_DIRECTORY;
using vantor::builder::EditExportHeader;
using vantor::builder::ExportBuilder;
using vantor::builder::ImageBuilder;
using vantor::builder::PlaceExportDirectory;
using testing_support::ExpectMember;
using testing_support::MemberOf;

// Indexes in the optional header's data directory array, as the PE format numbers them: exception
// 3, base relocation 5, TLS 9, load configuration 10.
constexpr uint32_t kExceptionEntry = 3;
constexpr uint32_t kRelocationEntry = 5;
constexpr uint32_t kTlsEntry = 9;
constexpr uint32_t kLoadConfigEntry = 10;
constexpr ImageBuilder::Kind kPe32Plus = ImageBuilder::Kind::Pe32Plus;

// Each directory lies at RVA 0x1100, file offset 0x500, in a section of 0x1000 raw bytes at 0x400
// (RVA 0x1000): SizeOfImage 0x2000. PE32's image base is 0x400000, PE32+'s 0x140000000.
constexpr uint32_t kDirectoryRva = 0x1100;
// 0x500 is 0x1100 - 0x1000 + 0x400, the RVA's distance into the section added to the section's raw
// offset.
constexpr uint32_t kDirectoryOffset = 0x500;
// 4352 is kDirectoryRva. Located appends the size.
const std::string kLocation = R"("rva":4352,"size":)";

// 0xC0000040 marks initialized, readable and writable data. The file ends at 0x1400, and an RVA r
// from 0x1000 to 0x1FFF lies at file offset r - 0xC00.
ImageBuilder OneSection(ImageBuilder::Kind kind = ImageBuilder::Kind::Pe32) {
    ImageBuilder image(kind);
    image.AddSection(".data", 0x1000, 0x1000, 0x400, 0x1000, 0xC0000040);
    return image;
}

// Lets a case table take the bytes of a builder expression in place.
std::vector<uint8_t> Built(const ImageBuilder& image) { return image.Build(); }

// Located(24) gives "rva":4352,"size":24,"file_offset":1280, with no opening brace. 1280 is
// kDirectoryOffset.
std::string Located(uint32_t size) { return kLocation + std::to_string(size) + R"(,"file_offset":1280,)"; }

// --- TLS directory -------------------------------------------------------------------------------

// A TLS directory whose fields are the builder's RVAs from 0x1180 on, its callback list at
// `callbacks` (an RVA, 0 for none), and the pointers placed at the list.
ImageBuilder WithTls(ImageBuilder::Kind kind, uint64_t callbacks, const std::vector<uint64_t>& pointers) {
    ImageBuilder image = OneSection(kind);
    const bool plus = kind == kPe32Plus;
    // The builder's image base for each kind, so the fields below hold virtual addresses that map
    // back to RVAs.
    const uint64_t base = plus ? 0x140000000ull : 0x400000;
    const uint32_t width = plus ? 8 : 4;
    uint32_t at = kDirectoryOffset;
    // The four address fields in PE order: start and end of the raw data, the index, and the
    // callback list. Each holds base + RVA, except that a callback RVA of 0 stays 0, meaning no
    // list.
    for (uint64_t address : {base + 0x1180, base + 0x1190, base + 0x11A0, callbacks == 0 ? 0 : base + callbacks}) {
        if (plus) {
            image.PlaceU64(at, address);
        } else {
            image.PlaceU32(at, static_cast<uint32_t>(address));
        }
        at += width;
    }
    // Follows the four addresses, at 0x510 in PE32 and 0x520 in PE32+.
    image.PlaceU32(at, 16);               // SizeOfZeroFill
    image.PlaceU32(at + 4, 0x00300000);   // Characteristics: IMAGE_SCN_ALIGN_4BYTES
    // The pointers go at the callback RVA's file offset. Callers passing 0 pass no pointers, so
    // nothing is written there.
    at = image.FileOffsetOf(static_cast<uint32_t>(callbacks));
    for (uint64_t pointer : pointers) {
        if (plus) {
            image.PlaceU64(at, pointer);
        } else {
            image.PlaceU32(at, static_cast<uint32_t>(pointer));
        }
        at += width;
    }
    // 24 is 4 × 4 + 8 and 40 is 4 × 8 + 8: four address fields and two 32-bit fields.
    image.SetDataDirectory(kTlsEntry, kDirectoryRva, plus ? 40 : 24);
    return image;
}

TEST(DirectoriesJson, Tls) {
    // The first three fields as WithTls writes them for PE32: base 0x400000 plus 0x1180, 0x1190
    // and 0x11A0.
    const std::string fields32 =
        Located(24) + R"("start_address_of_raw_data":"0x401180","end_address_of_raw_data":"0x401190",)"
                      R"("address_of_index":"0x4011a0",)";
    const std::string tail = R"("size_of_zero_fill":16,"characteristics":3145728,)";
    // The list runs to the end of the file (0x1400) without a zero pointer.
    ImageBuilder endless = WithTls(ImageBuilder::Kind::Pe32, 0x1FF0, {0x401000, 0x401010, 0x401020, 0x401030});
    ImageBuilder belowBase = WithTls(ImageBuilder::Kind::Pe32, 0, {});
    // Offset 12 is AddressOfCallBacks, the fourth 4-byte field in PE32. 0x1000 is below the image
    // base 0x400000, so it maps to no RVA.
    belowBase.PlaceU32(kDirectoryOffset + 12, 0x1000);  // AddressOfCallBacks: an RVA, not an address
    ImageBuilder beyond = OneSection();
    // RVA 0x8000 lies past SizeOfImage 0x2000.
    beyond.SetDataDirectory(kTlsEntry, 0x8000, 24);
    ImageBuilder cutShort = OneSection();
    // RVA 0x1FF0 lies at 0x13F0, 16 bytes before the file's end.
    cutShort.SetDataDirectory(kTlsEntry, 0x1FF0, 24);  // 16 of its 24 bytes lie in the file
    // A callback below the base, such as 0x300000, is listed with its address only. In PE32+,
    // 0x23FFFFFFF minus 0x140000000 is 0xFFFFFFFF, the largest RVA 32 bits hold. 0x240000000 is
    // one past that and is also listed with its address only. An empty list still gives
    // "callbacks":[].
    ExpectMember("tls", {
        {"no directory", Built(OneSection()), R"({"error":"File has no TLS directory","code":"absent"})"},
        {"two callbacks, one below the image base", Built(WithTls(ImageBuilder::Kind::Pe32, 0x11B0, {0x401000, 0x300000, 0})),
         "{" + fields32 + R"("address_of_callbacks":"0x4011b0",)" + tail +
             R"("callbacks":[{"virtual_address":"0x401000","rva":4096,"file_offset":1024},{"virtual_address":"0x300000"}]})"},
        {"PE32+: 64-bit addresses, the last RVA below 4 GiB and the first past it",
         Built(WithTls(kPe32Plus, 0x11B0, {0x140001010, 0x23FFFFFFFull, 0x240000000ull, 0})),
         "{" + Located(40) + R"("start_address_of_raw_data":"0x140001180","end_address_of_raw_data":"0x140001190",)"
             R"("address_of_index":"0x1400011a0","address_of_callbacks":"0x1400011b0",)" + tail +
             R"("callbacks":[{"virtual_address":"0x140001010","rva":4112,"file_offset":1040},)"
             R"({"virtual_address":"0x23fffffff","rva":4294967295,"file_offset":4294967295},)"
             R"({"virtual_address":"0x240000000"}]})"},
        {"no callback list", Built(WithTls(ImageBuilder::Kind::Pe32, 0, {})),
         "{" + fields32 + R"("address_of_callbacks":"0x0",)" + tail + R"("callbacks":[]})"},
        {"a callback list without end", Built(endless),
         "{" + fields32 + R"("address_of_callbacks":"0x401ff0",)" + tail +
             R"("callbacks":[{"virtual_address":"0x401000","rva":4096,"file_offset":1024},)"
             R"({"virtual_address":"0x401010","rva":4112,"file_offset":1040},)"
             R"({"virtual_address":"0x401020","rva":4128,"file_offset":1056},)"
             R"({"virtual_address":"0x401030","rva":4144,"file_offset":1072}],)"
             R"("cut":"The callback list passes the end of the file after 4 entries, before its zero entry"})"},
        {"a callback list below the image base", Built(belowBase),
         "{" + fields32 + R"("address_of_callbacks":"0x1000",)" + tail +
             R"("callbacks":[],"cut":"The callback list's address 0x1000 lies outside the image"})"},
        {"a directory beyond the file", Built(beyond),
         R"({"error":"TLS directory at file offset 0x8000 passes the end of the file","code":"outside_file"})"},
        {"a structure the end of the file cuts short", Built(cutShort),
         R"({"error":"TLS directory at file offset 0x13F0 passes the end of the file","code":"outside_file"})"},
    });
}

// A list of more callbacks than the cap: the first 1,024 are listed, and the answer says so; a
// list of exactly that many ends with its zero entry.
TEST(DirectoriesJson, TlsCallbacksBeyondTheCapAreCut) {
    // Builds `count` pointers to 0x401000 and a closing zero, at RVA 0x1180 (file offset 0x580).
    const auto tls = [](size_t count) {
        std::vector<uint64_t> pointers(count, 0x401000);
        pointers.push_back(0);
        ImageBuilder image = WithTls(ImageBuilder::Kind::Pe32, 0x1180, pointers);
        // 1025 pointers and a zero take 4104 bytes, running from 0x1180 to 0x2188, past the
        // one-page section. The section grows to 0x2000 bytes and SizeOfImage to 0x3000 to hold
        // the list.
        image.sections[0].Misc.VirtualSize = image.sections[0].SizeOfRawData = 0x2000;  // room for the list
        image.optionalHeader32.SizeOfImage = 0x3000;
        return nlohmann::ordered_json::parse(MemberOf(image.Build(), "tls"));
    };
    // 1025 entries: the last one is not listed, and "cut" says so.
    const auto capped = tls(1025);
    EXPECT_EQ(capped["callbacks"].size(), 1024u);
    EXPECT_EQ(capped["cut"], "The callback list holds more than 1024 entries; it is cut there");
    // Exactly 1024 entries: the zero is reached at the cap, so there is no "cut".
    const auto full = tls(1024);
    EXPECT_EQ(full["callbacks"].size(), 1024u);
    EXPECT_FALSE(full.contains("cut"));
}

// --- load configuration --------------------------------------------------------------------------

// A load configuration at kDirectoryRva whose directory entry has `directorySize` bytes, its Size
// `size`, and each 32-bit field set at its offset.
ImageBuilder WithLoadConfig(ImageBuilder::Kind kind, uint32_t directorySize, uint32_t size,
                            const std::vector<std::pair<uint32_t, uint32_t>>& fields = {}) {
    ImageBuilder image = OneSection(kind);
    // The structure's Size is written at its start, apart from the directory's size, so the two
    // can disagree.
    image.PlaceU32(kDirectoryOffset, size);
    // Each value is written as 32 bits at its offset from the structure's start. A later pair for
    // the same offset overwrites an earlier one.
    for (const auto& [offset, value] : fields) image.PlaceU32(kDirectoryOffset + offset, value);
    image.SetDataDirectory(kLoadConfigEntry, kDirectoryRva, directorySize);
    return image;
}

// The members of the fields at the start of every structure, with the values WithLoadConfig's
// callers give them.
const std::string kFirstFields =
    R"("time_date_stamp":1593835520,"major_version":1,"minor_version":2,"global_flags_clear":3,"global_flags_set":4,)"
    R"("critical_section_default_timeout":5,)";
// Offset 4 is TimeDateStamp, 0x5F000000 = 1593835520. Offset 8 holds MajorVersion in its low half
// (1) and MinorVersion in its high half (2), read little-endian. Offsets 12, 16 and 20 are the two
// global flag fields and the timeout.
const std::vector<std::pair<uint32_t, uint32_t>> kFirstValues = {{4, 0x5F000000}, {8, 0x00020001}, {12, 3}, {16, 4}, {20, 5}};

std::vector<std::pair<uint32_t, uint32_t>> With(std::vector<std::pair<uint32_t, uint32_t>> more) {
    // The first values come before `more`, so an offset in `more` overrides them.
    std::vector<std::pair<uint32_t, uint32_t>> fields = kFirstValues;
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
}

TEST(DirectoriesJson, LoadConfig) {
    // PE32+ up to the code integrity fields: a cookie, a guard function table of three entries,
    // and guard flags with a bit that has no name (0x200000) and a table stride (the top bits).
    const ImageBuilder guarded = WithLoadConfig(kPe32Plus, 0xA0, 0xA0,
        With({{24, 0x1000}, {64, 0xF}, {72, 0x40000}, {88, 0x40001800}, {92, 1}, {128, 0x40001900}, {132, 1}, {136, 3},
              {144, 0x10210500}, {148, 0x00020001}, {152, 0x300}}));
    // GuardFlags 0x10210500 is 270599424. Bits 0x100, 0x400 and 0x10000 give the three names,
    // 0x200000 gets none, and the stride in the top bits gets no name either.
    const std::string guardedFields =
        "{" + Located(160) + R"("structure_size":160,)" + kFirstFields +
        R"("de_commit_free_block_threshold":"0x1000","de_commit_total_free_threshold":"0x0","lock_prefix_table":"0x0",)"
        R"("maximum_allocation_size":"0x0","virtual_memory_threshold":"0x0","process_affinity_mask":"0xf",)"
        R"("process_heap_flags":262144,"csd_version":0,"dependent_load_flags":0,"edit_list":"0x0",)"
        R"("security_cookie":"0x140001800","se_handler_table":"0x0","se_handler_count":"0x0",)"
        R"("guard_cf_check_function_pointer":"0x0","guard_cf_dispatch_function_pointer":"0x0",)"
        R"("guard_cf_function_table":"0x140001900","guard_cf_function_count":"0x3","guard_flags":270599424,)"
        R"("guard_flag_names":["IMAGE_GUARD_CF_INSTRUMENTED","IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT",)"
        R"("IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT"],"code_integrity_flags":1,"code_integrity_catalog":2,)"
        R"("code_integrity_catalog_offset":768,"code_integrity_reserved":0})";
    // PE32 up to the safe exception handlers: ProcessHeapFlags comes before ProcessAffinityMask.
    const std::vector<std::pair<uint32_t, uint32_t>> safeSeh = With({{44, 0x40000}, {48, 0xF}, {60, 0x401800}, {64, 0x401900}, {68, 2}});
    // PE32 offsets: 44 ProcessHeapFlags, 48 ProcessAffinityMask, 60 SecurityCookie, 64
    // SEHandlerTable, 68 SEHandlerCount. The 72 bytes end with the count.
    const std::string safeSehFields =
        R"("structure_size":72,)" + kFirstFields +
        R"("de_commit_free_block_threshold":"0x0","de_commit_total_free_threshold":"0x0","lock_prefix_table":"0x0",)"
        R"("maximum_allocation_size":"0x0","virtual_memory_threshold":"0x0","process_heap_flags":262144,)"
        R"("process_affinity_mask":"0xf","csd_version":0,"dependent_load_flags":0,"edit_list":"0x0",)"
        R"("security_cookie":"0x401800","se_handler_table":"0x401900","se_handler_count":"0x2"})";
    // A Size that passes the file: the file ends 32 bytes into the structure.
    ImageBuilder cutByFile = WithLoadConfig(ImageBuilder::Kind::Pe32, 0x48, 0x48, kFirstValues);
    // The first values stay at 0x500 but the directory moves to RVA 0x1FE0, file offset 0x13E0,
    // which is 32 bytes before the file's end.
    cutByFile.SetDataDirectory(kLoadConfigEntry, 0x1FE0, 0x48);
    // Only Size is written at the new place. The other bytes are zero, so the fields read as 0 and
    // stop at de_commit_total_free_threshold, which ends at byte 32.
    cutByFile.PlaceU32(0x13E0, 0x48);
    ImageBuilder beyond = OneSection();
    beyond.SetDataDirectory(kLoadConfigEntry, 0x8000, 0x48);
    // With Size 11, TimeDateStamp (bytes 4 to 8) and MajorVersion (8 to 10) fit but MinorVersion
    // (10 to 12) does not. With directory 24 and Size 72, fields run through the timeout at 20 to
    // 24. A directory of 2 bytes cannot hold the 4-byte Size.
    ExpectMember("load_config", {
        {"no load configuration", Built(OneSection()), R"({"error":"File has no load configuration","code":"absent"})"},
        {"PE32+ to the code integrity fields, with Control Flow Guard", Built(guarded), guardedFields},
        {"PE32 with safe exception handlers, and the directory the structure's size",
         Built(WithLoadConfig(ImageBuilder::Kind::Pe32, 0x48, 0x48, safeSeh)), "{" + Located(72) + safeSehFields},
        {"PE32 with the directory size 64 of x86 images for Windows XP: Size bounds the fields",
         Built(WithLoadConfig(ImageBuilder::Kind::Pe32, 64, 0x48, safeSeh)), "{" + Located(64) + safeSehFields},
        {"a Size that passes the directory", Built(WithLoadConfig(kPe32Plus, 24, 0x48, kFirstValues)),
         "{" + Located(24) + R"("structure_size":72,)" + kFirstFields +
             R"("cut":"The structure's Size 72 passes the directory's 24 bytes; the fields past the directory are left out"})"},
        {"a Size that passes the file", Built(cutByFile),
         R"({"rva":8160,"size":72,"file_offset":5088,"structure_size":72,"time_date_stamp":0,"major_version":0,)"
         R"("minor_version":0,"global_flags_clear":0,"global_flags_set":0,"critical_section_default_timeout":0,)"
         R"("de_commit_free_block_threshold":"0x0","de_commit_total_free_threshold":"0x0",)"
         R"("cut":"The file ends 32 bytes into the structure, before its Size of 72; the fields past the end are left out"})"},
        {"a Size that ends inside a field", Built(WithLoadConfig(ImageBuilder::Kind::Pe32, 0x48, 11, kFirstValues)),
         "{" + Located(72) + R"("structure_size":11,"time_date_stamp":1593835520,"major_version":1})"},
        {"a Size of 0", Built(WithLoadConfig(ImageBuilder::Kind::Pe32, 0x48, 0, kFirstValues)),
         "{" + Located(72) + R"("structure_size":0})"},
        {"a directory too small for Size", Built(WithLoadConfig(ImageBuilder::Kind::Pe32, 2, 0x48)),
         R"({"error":"The load configuration directory's size 2 cannot hold the structure's Size field","code":"malformed"})"},
        {"a directory beyond the file", Built(beyond),
         R"({"error":"Load configuration at file offset 0x8000 passes the end of the file","code":"outside_file"})"},
    });
}

// --- base relocations ----------------------------------------------------------------------------

// A relocation directory of `size` bytes at kDirectoryRva holding these blocks, each a page RVA,
// a SizeOfBlock and its entries.
struct Block {
    uint32_t page;
    // Written as SizeOfBlock as given, whatever the entries' count.
    uint32_t size;
    // Each entry's top 4 bits are its type and its low 12 bits its offset in the page.
    std::vector<uint16_t> entries;
};

ImageBuilder WithRelocations(const std::vector<Block>& blocks, uint32_t size) {
    ImageBuilder image = OneSection();
    uint32_t at = kDirectoryOffset;
    for (const Block& block : blocks) {
        image.PlaceU32(at, block.page);
        image.PlaceU32(at + 4, block.size);
        for (size_t index = 0; index < block.entries.size(); ++index) {
            image.PlaceU16(at + 8 + 2 * static_cast<uint32_t>(index), block.entries[index]);
        }
        // Advances by the entries actually written, not by `size`, so a block can claim a size its
        // entries do not fill.
        at += 8 + 2 * static_cast<uint32_t>(block.entries.size());
    }
    image.SetDataDirectory(kRelocationEntry, kDirectoryRva, size);
    return image;
}

TEST(DirectoriesJson, Relocations) {
    // HIGHLOW, DIR64 and a padding entry in one block, two more for the same page, one HIGH entry
    // for the next page.
    const Block first = {0x1000, 16, {0x3010, 0x3020, 0xA030, 0x0000}};
    const Block samePage = {0x1000, 12, {0x3040, 0x3050}};
    // 10 is 8 + 2. 0x1004 is type 1, HIGH.
    const Block nextPage = {0x2000, 10, {0x1004}};
    // The counts after the first block alone, which the error cases report before stopping.
    const std::string firstCounts =
        R"("number_of_blocks":1,"number_of_entries":4,"entries_by_type":[{"type":0,"name":"IMAGE_REL_BASED_ABSOLUTE",)"
        R"("count":1},{"type":3,"name":"IMAGE_REL_BASED_HIGHLOW","count":2},{"type":10,"name":"IMAGE_REL_BASED_DIR64",)"
        R"("count":1}],"pages":1,)";
    ImageBuilder passesFile = WithRelocations({first, {0x2000, 16, {}}}, 32);
    // The blocks written at 0x500 are not read here.
    passesFile.SetDataDirectory(kRelocationEntry, 0x1FF0, 32);  // file offset 0x13F0: block 2 lies past the end
    passesFile.PlaceU32(0x13F0, 0x1000);
    // The block header at 0x13F0 leaves 8 bytes to the file's end. Its four entries read as zero,
    // giving four ABSOLUTE entries. Block 2, at 0x10 in the directory, falls at 0x1400.
    passesFile.PlaceU32(0x13F4, 16);
    ImageBuilder beyond = OneSection();
    beyond.SetDataDirectory(kRelocationEntry, 0x8000, 16);
    // 38 is 16 + 12 + 10, with 7 entries. "pages" is 2 because two blocks share 0x1000. A
    // directory of 26 ends before block 2's 16 bytes (0x10 to 0x20). A directory of 20 leaves
    // block 2 only 4 of its 8 header bytes.
    ExpectMember("relocations", {
        {"no directory", Built(OneSection()), R"({"error":"File has no base relocation directory","code":"absent"})"},
        {"three blocks over two pages", Built(WithRelocations({first, samePage, nextPage}, 38)),
         "{" + Located(38) + R"("number_of_blocks":3,"number_of_entries":7,"entries_by_type":[)"
             R"({"type":0,"name":"IMAGE_REL_BASED_ABSOLUTE","count":1},{"type":1,"name":"IMAGE_REL_BASED_HIGH","count":1},)"
             R"({"type":3,"name":"IMAGE_REL_BASED_HIGHLOW","count":4},{"type":10,"name":"IMAGE_REL_BASED_DIR64","count":1}],)"
             R"("pages":2})"},
        {"a type without a machine-independent name", Built(WithRelocations({{0x1000, 10, {0x5000}}}, 10)),
         "{" + Located(10) + R"("number_of_blocks":1,"number_of_entries":1,"entries_by_type":[{"type":5,"count":1}],"pages":1})"},
        {"an empty directory", Built(WithRelocations({}, 0)),
         "{" + Located(0) + R"("number_of_blocks":0,"number_of_entries":0,"entries_by_type":[],"pages":0})"},
        {"a block of size 0", Built(WithRelocations({first, {0x2000, 0, {}}}, 32)),
         "{" + Located(32) + firstCounts +
             R"("error":"Relocation block 2 at offset 0x10 of the directory: its size 0 is below its 8-byte header","code":"malformed"})"},
        {"a block of an odd size", Built(WithRelocations({first, {0x2000, 13, {0x3000, 0x3004}}}, 32)),
         "{" + Located(32) + firstCounts +
             R"("error":"Relocation block 2 at offset 0x10 of the directory: its size 13 is odd","code":"malformed"})"},
        {"a block that runs past the directory", Built(WithRelocations({first, {0x2000, 16, {0x3000}}}, 26)),
         "{" + Located(26) + firstCounts +
             R"("error":"Relocation block 2 at offset 0x10 of the directory runs past the directory's end at 0x1A","code":"malformed"})"},
        {"a header cut short by the directory's end", Built(WithRelocations({first}, 20)),
         "{" + Located(20) + firstCounts +
             R"("error":"Relocation block 2 at offset 0x10 of the directory runs past the directory's end at 0x14","code":"malformed"})"},
        {"a block that passes the end of the file", Built(passesFile),
         R"({"rva":8176,"size":32,"file_offset":5104,"number_of_blocks":1,"number_of_entries":4,"entries_by_type":[)"
         R"({"type":0,"name":"IMAGE_REL_BASED_ABSOLUTE","count":4}],"pages":1,)"
         R"("error":"Relocation block 2 at offset 0x10 of the directory passes the end of the file","code":"outside_file"})"},
        {"a directory beyond the file", Built(beyond),
         R"({"error":"Base relocation directory at file offset 0x8000 is not in the file","code":"outside_file"})"},
    });
}

// --- exception directory -------------------------------------------------------------------------

// An x64 exception directory of `size` bytes at kDirectoryRva holding these records (BeginAddress,
// EndAddress, UnwindData), and unwind information of version 1 at RVA 0x1800 and 2 at 0x1810.
ImageBuilder WithExceptions(const std::vector<std::vector<uint32_t>>& records, uint32_t size) {
    ImageBuilder image = OneSection(kPe32Plus);
    uint32_t at = kDirectoryOffset;
    for (const std::vector<uint32_t>& record : records) {
        // Each record is three 32-bit fields, 12 bytes in all.
        for (uint32_t field : record) {
            image.PlaceU32(at, field);
            at += 4;
        }
    }
    // File offset 0xC00 is RVA 0x1800. 0x09 holds version 1 in its low 3 bits and flags 1 in the
    // top 5.
    image.Place(0xC00, {0x09});  // version 1, flags 1
    // File offset 0xC10 is RVA 0x1810.
    image.Place(0xC10, {0x02});  // version 2
    image.SetDataDirectory(kExceptionEntry, kDirectoryRva, size);
    return image;
}

TEST(DirectoriesJson, Exceptions) {
    // Sorted, inside the image, sharing unwind information; the third record's is chained.
    const std::vector<std::vector<uint32_t>> sound = {
        {0x1000, 0x1010, 0x1800}, {0x1010, 0x1020, 0x1810}, {0x1020, 0x1030, 0x1801}, {0x1030, 0x1040, 0x1800}};
    // A PE32 image with machine 0x014C, whose records this reader does not read.
    ImageBuilder x86 = OneSection();
    x86.SetDataDirectory(kExceptionEntry, kDirectoryRva, 12);
    ImageBuilder overHeaders = WithExceptions({}, 36);
    overHeaders.SetDataDirectory(kExceptionEntry, 0x80, 36);  // the PE header's bytes
    ImageBuilder passesFile = WithExceptions({}, 48);
    // 0x1FE8 lies at 0x13E8, 24 bytes before the file's end: two of the 48 / 12 = 4 records.
    passesFile.SetDataDirectory(kExceptionEntry, 0x1FE8, 48);  // two records before the end
    // Zero records point their unwind data at RVA 0, the file's first byte, as in the header case.
    passesFile.Place(0x13E8, std::vector<uint8_t>(24, 0));
    ImageBuilder beyond = OneSection(kPe32Plus);
    beyond.SetDataDirectory(kExceptionEntry, 0x8000, 12);
    // 47 / 12 gives 3 whole records. In the unsorted case 0x1000 follows 0x1010, 0x2001 passes
    // SizeOfImage 0x2000, and unwind RVA 0x9000 lies outside the file, leaving version 1 alone.
    ExpectMember("exceptions", {
        {"no directory", Built(OneSection(kPe32Plus)), R"({"error":"File has no exception directory","code":"absent"})"},
        {"four records of two unwind versions", Built(WithExceptions(sound, 48)),
         "{" + Located(48) + R"("number_of_functions":4,"sorted":true,"inside_image":true,"unwind_versions":[1,2]})"},
        {"a size that is no multiple of 12: whole records count", Built(WithExceptions(sound, 47)),
         "{" + Located(47) + R"("number_of_functions":3,"sorted":true,"inside_image":true,"unwind_versions":[1,2]})"},
        {"unsorted, an empty range, a range past the image, unwind information past the file",
         Built(WithExceptions({{0x1010, 0x1020, 0x1800}, {0x1000, 0x1000, 0x1800}, {0x1020, 0x2001, 0x9000}}, 36)),
         "{" + Located(36) + R"("number_of_functions":3,"sorted":false,"inside_image":false,"unwind_versions":[1],)"
             R"("unwind_info_outside_file":1})"},
        // The header's bytes as records: "PE\0\0", Machine and NumberOfSections, TimeDateStamp; the
        // symbol table fields, SizeOfOptionalHeader and Characteristics; Magic and the linker
        // version, SizeOfCode, SizeOfInitializedData (0: the unwind byte at offset 0, "M").
        {"an exception table that overlaps the headers", Built(overHeaders),
         R"({"rva":128,"size":36,"file_offset":128,"number_of_functions":3,"sorted":false,"inside_image":false,)"
         R"("unwind_versions":[5],"unwind_info_outside_file":2})"},
        {"a table that passes the end of the file", Built(passesFile),
         R"({"rva":8168,"size":48,"file_offset":5096,"number_of_functions":2,"sorted":false,"inside_image":false,)"
         R"("unwind_versions":[5],"error":"The exception directory passes the end of the file after 2 of its 4 records",)"
         R"("code":"outside_file"})"},
        {"not an x64 image", Built(x86),
         R"({"error":"The exception directory of machine 0x014C is not read: only x64 records are","code":"unsupported"})"},
        {"a directory beyond the file", Built(beyond),
         R"({"error":"Exception directory at file offset 0x8000 is not in the file","code":"outside_file"})"},
    });
}

// --- the export directory's own facts ------------------------------------------------------------

// An export directory of one function whose header is changed by edit, with the DLL name given.
std::vector<uint8_t> WithExports(const std::string& dllName, void (*edit)(IMAGE_EXPORT_DIRECTORY&)) {
    ImageBuilder image = OneSection();
    ExportBuilder exports(kDirectoryRva);
    exports.dllName = dllName;
    // One function at RVA 0x1000, named "Function" through the index AddFunction returns.
    exports.AddName("Function", static_cast<uint16_t>(exports.AddFunction(0x1000)));
    std::vector<uint8_t> directory = exports.Build();
    // The header is edited in the built bytes before they are placed in the image.
    EditExportHeader(directory, edit);
    PlaceExportDirectory(image, kDirectoryRva, directory);
    return image.Build();
}

TEST(DirectoriesJson, ExportDirectoryFacts) {
    const auto facts = [](const std::vector<uint8_t>& image) {
        auto exports = nlohmann::ordered_json::parse(MemberOf(image, "exports"));
        // The function list and the summary members are removed, so only the directory's own facts
        // are compared.
        exports.erase("functions");
        for (const char* summary : {"size", "number_of_functions", "number_of_names", "rva", "file_offset"}) exports.erase(summary);
        return exports.dump();
    };
    // 300 bytes. The reported name is cut to its first 255.
    const std::string longName(300, 'L');
    // TimeDateStamp 0x61000000 is 1627389952.
    EXPECT_EQ(facts(WithExports("wanted.dll", [](IMAGE_EXPORT_DIRECTORY& header) {
                  header.TimeDateStamp = 0x61000000;
                  header.MajorVersion = 3;
                  header.MinorVersion = 14;
              })),
              R"({"dll_name":"wanted.dll","time_date_stamp":1627389952,"version":{"major":3,"minor":14}})");
    EXPECT_EQ(facts(WithExports(longName, [](IMAGE_EXPORT_DIRECTORY&) {})),
              R"({"dll_name":")" + std::string(255, 'L') + R"(","time_date_stamp":0,"version":{"major":0,"minor":0}})");
    // A Name RVA of 0x9000 lies outside the image. dll_name is left out and the other facts stay.
    EXPECT_EQ(facts(WithExports("x.dll", [](IMAGE_EXPORT_DIRECTORY& header) { header.Name = 0x9000; })),
              R"({"time_date_stamp":0,"version":{"major":0,"minor":0}})");
    // A Name of 0 also leaves dll_name out.
    EXPECT_EQ(facts(WithExports("x.dll", [](IMAGE_EXPORT_DIRECTORY& header) { header.Name = 0; })),
              R"({"time_date_stamp":0,"version":{"major":0,"minor":0}})");
}

}  // namespace
