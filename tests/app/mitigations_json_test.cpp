// SPDX-License-Identifier: Apache-2.0
// vantor-json's `mitigations` on crafted images: one table in which each mitigation has an image
// that shows it and one near it that does not, each verdict compared whole with the fields it was
// read from; and an image whose load configuration cannot be read, where only the verdicts that
// need it fail.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/image_builder.h"
#include "tests/support/run_tool.h"

namespace {

using vantor::builder::ImageBuilder;
using vantor::builder::WriteFile;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;

using Kind = ImageBuilder::Kind;

// One section, .text, at 0x1000 (file offset 0x400, 0x200 bytes); no directory, no flag.
ImageBuilder Plain(Kind kind = Kind::Pe32) {
    ImageBuilder image(kind);
    // The section covers RVAs from 0x1000 and file bytes from 0x400, so the helpers' structures at
    // 0x1100, 0x1200, 0x1220 and 0x1300 fall in this section; the load configuration at 0x1100
    // sits at file offset 0x500, as the unreadable-configuration test's error message confirms.
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    // The entry point 0x1010 is also the address that AddRelocations' two entries patch.
    image.EditOptionalHeader([](auto& h) { h.AddressOfEntryPoint = 0x1010; });
    return image;
}

// The base image is taken by value and its default is built fresh on each call, so every case
// edits its own copy. Passing Plain(Kind::Pe32Plus) as the second argument makes the PE32+ variant
// of the same edit.
ImageBuilder With(const std::function<void(ImageBuilder&)>& edit, ImageBuilder image = Plain()) {
    edit(image);
    return image;
}

void SetDllCharacteristics(ImageBuilder& image, uint16_t flags) {
    // This assigns the whole field rather than OR-ing bits in, so each value the tests pass is the
    // full set of flags. For example, 0x60 is HIGH_ENTROPY_VA (0x20) plus DYNAMIC_BASE (0x40),
    // which appears as 96 in the verdicts.
    image.EditOptionalHeader([flags](auto& h) { h.DllCharacteristics = flags; });
}

// A base relocation directory at 0x1300: one block of two entries for the page at 0x1000.
void AddRelocations(ImageBuilder& image) {
    // The block header is PageRVA then SizeOfBlock. The size 12 is the 8-byte header plus two
    // 2-byte entries, and the directory size set below matches it.
    const uint32_t at = image.FileOffsetOf(0x1300);
    image.PlaceU32(at, 0x1000);
    image.PlaceU32(at + 4, 12);
    // Written as one little-endian u32, these are two u16 entries of 0x3010: type 3 in the top
    // four bits and offset 0x010 into page 0x1000. Index 5 is the base relocation directory,
    // reported as relocations_rva 4864 (0x1300) and relocations_size 12.
    image.PlaceU32(at + 8, 0x30103010);  // HIGHLOW at 0x1010 and 0x1010 again
    image.SetDataDirectory(5, 0x1300, 12);
}

// The load configuration's fields that the verdicts read, at 0x1100; the structure's Size reaches
// GuardFlags.
struct LoadConfigValues {
    // In PE32 images each 64-bit value is cut to 32 bits by AddLoadConfig. The PE32 cases use
    // addresses such as 0x402000 that fit, while 64-bit addresses such as kTable64 are only used
    // with Pe32Plus.
    uint64_t securityCookie = 0;
    uint64_t seHandlerTable = 0;
    uint64_t seHandlerCount = 0;
    uint64_t guardCfFunctionTable = 0;
    uint64_t guardCfFunctionCount = 0;
    // The tests use 0x100 (CF_INSTRUMENTED) to turn Control Flow Guard on. 0x400
    // (CF_FUNCTION_TABLE_PRESENT) alone leaves it off, and 0x10500 appears in the JSON as 66816.
    uint32_t guardFlags = 0;
};

void AddLoadConfig(ImageBuilder& image, const LoadConfigValues& values) {
    // Each layout's Size is set to end right after GuardFlags: 0x90 + 4 = 0x94 for PE32+ and 0x58
    // + 4 = 0x5C for PE32. Directory index 10 is the load configuration, and its size matches the
    // Size field.
    const uint32_t at = image.FileOffsetOf(0x1100);
    // The two branches differ because pointer-sized fields are 8 bytes in PE32+ and 4 bytes in
    // PE32, which moves every offset after the first pointer. For example, SecurityCookie is at
    // 0x58 in PE32+ and at 0x3C in PE32.
    if (image.kind == Kind::Pe32Plus) {
        image.PlaceU32(at, 0x94);
        image.PlaceU64(at + 0x58, values.securityCookie);
        image.PlaceU64(at + 0x60, values.seHandlerTable);
        image.PlaceU64(at + 0x68, values.seHandlerCount);
        image.PlaceU64(at + 0x80, values.guardCfFunctionTable);
        image.PlaceU64(at + 0x88, values.guardCfFunctionCount);
        image.PlaceU32(at + 0x90, values.guardFlags);
        image.SetDataDirectory(10, 0x1100, 0x94);
    } else {
        image.PlaceU32(at, 0x5C);
        image.PlaceU32(at + 0x3C, static_cast<uint32_t>(values.securityCookie));
        image.PlaceU32(at + 0x40, static_cast<uint32_t>(values.seHandlerTable));
        image.PlaceU32(at + 0x44, static_cast<uint32_t>(values.seHandlerCount));
        image.PlaceU32(at + 0x50, static_cast<uint32_t>(values.guardCfFunctionTable));
        image.PlaceU32(at + 0x54, static_cast<uint32_t>(values.guardCfFunctionCount));
        image.PlaceU32(at + 0x58, values.guardFlags);
        image.SetDataDirectory(10, 0x1100, 0x5C);
    }
}

// A debug directory at 0x1200 whose one entry, of type 20, holds these extended DLL
// characteristics at 0x1220.
void AddExDllCharacteristics(ImageBuilder& image, uint32_t flags) {
    // The 28-byte IMAGE_DEBUG_DIRECTORY entry keeps its first 12 bytes zero (Characteristics,
    // TimeDateStamp and versions). The flag data at 0x1220 starts just past the entry's end at
    // 0x121C. Directory index 6 is the debug directory, and size 28 means exactly one entry.
    const uint32_t at = image.FileOffsetOf(0x1200);
    image.PlaceU32(at + 12, 20);      // Type: IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS
    image.PlaceU32(at + 16, 4);       // SizeOfData
    image.PlaceU32(at + 20, 0x1220);  // AddressOfRawData
    // PointerToRawData is the data's file offset. The later test that moves it to 0x7000 shows the
    // tool reads the flags from this offset and reports it in its error.
    image.PlaceU32(at + 24, image.FileOffsetOf(0x1220));
    image.PlaceU32(image.FileOffsetOf(0x1220), flags);
    image.SetDataDirectory(6, 0x1200, 28);
}

// A certificate table after the section's data, at file offset 0x600: one WIN_CERTIFICATE of this
// type with 8 bytes of content.
void AddCertificate(ImageBuilder& image, uint16_t type) {
    // dwLength 16 is the 8-byte WIN_CERTIFICATE header plus the 8 content bytes, and 0x0200 is the
    // revision. Type 2 is PKCS_SIGNED_DATA and type 1 is X509, which the cases contrast.
    image.PlaceU32(0x600, 16);
    image.PlaceU16(0x604, 0x0200);
    image.PlaceU16(0x606, type);
    image.PlaceU64(0x608, 0x0123456789ABCDEF);
    // The security directory (index 5 counting from zero would be relocations; this is index 4)
    // holds a file offset, not an RVA, so 0x600 is used directly with no FileOffsetOf mapping.
    image.SetDataDirectory(4, 0x600, 16);
}

nlohmann::ordered_json Mitigations(const std::vector<uint8_t>& image) {
    // Each call writes the image to a new temporary file and runs the tool restricted to the
    // mitigations member. EXPECT_TRUE only records a failed write, so the tool still runs and its
    // own output shows what went wrong.
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteFile(path, image));
    // Parsing with allow_exceptions false yields a discarded value on bad output rather than
    // throwing. ordered_json keeps the tool's member order, so the dump in
    // AnImageWithoutAnyAnswersEveryVerdict checks that order too.
    const auto object = nlohmann::ordered_json::parse(RunJsonTool({"--only", "mitigations", path}).output, nullptr, false);
    // Returning a string instead of aborting makes every later comparison fail with this text in
    // the message.
    if (!object.is_object() || !object.contains("mitigations")) return "no member mitigations";
    return object["mitigations"];
}

// The bytes are built and the tool is run once per verdict. dump() gives compact JSON with no
// spaces, which is the form of the expected strings.
std::string Verdict(const ImageBuilder& image, const char* name) { return Mitigations(image.Build())[name].dump(); }

// shows and doesNot differ in one input, and shown and notShown are the whole dumped verdicts, so
// a change to any read_from field fails the case. Several cases for one mitigation repeat the same
// shows image, each with a different near image.
struct Case {
    const char* mitigation;
    const char* what;
    ImageBuilder shows;
    std::string shown;     // its verdict, whole
    ImageBuilder doesNot;  // an image near it that does not show it
    std::string notShown;
};

TEST(MitigationsJson, EachMitigationShowsWhereItShouldAndNowhereElse) {
    // Each lambda returns an edit for With, so a case names its image in one expression. File
    // header characteristics 0x102 are EXECUTABLE_IMAGE and 32BIT_MACHINE; 0x103 adds
    // RELOCS_STRIPPED; 0x22 are EXECUTABLE_IMAGE and LARGE_ADDRESS_AWARE, which is also the PE32+
    // default shown as 34.
    const auto flags = [](uint16_t value) { return [value](ImageBuilder& i) { SetDllCharacteristics(i, value); }; };
    const auto flagsAndRelocations = [](uint16_t value, uint16_t characteristics) {
        return [=](ImageBuilder& i) {
            SetDllCharacteristics(i, value);
            AddRelocations(i);
            i.fileHeader.Characteristics = characteristics;
        };
    };
    const auto loadConfig = [](uint16_t value, const LoadConfigValues& values) {
        return [=](ImageBuilder& i) {
            SetDllCharacteristics(i, value);
            AddLoadConfig(i, values);
        };
    };
    // This address is above 4 GiB, so it can only be stored in the PE32+ layout's 64-bit field.
    // The tool reports it in lower-case hex, as in "0x140002000".
    constexpr uint64_t kTable64 = 0x140002000;
    // In the "on x64" case, the near image is PE32+ (machine 34404, 0x8664). Its SafeSEH verdict
    // does not read the handler table at all and reports table-based exception handling, even
    // though NO_SEH and a table are set.
    const std::vector<Case> cases = {
        {"aslr", "DYNAMIC_BASE and relocations", With(flagsAndRelocations(0x40, 0x102)),
         R"({"enabled":true,"read_from":{"dll_characteristics":64,"characteristics":258,"relocations_rva":4864,"relocations_size":12}})",
         With(flagsAndRelocations(0x40, 0x103)),  // RELOCS_STRIPPED besides a directory
         R"({"enabled":false,"read_from":{"dll_characteristics":64,"characteristics":259,"relocations_rva":4864,"relocations_size":12}})"},
        {"aslr", "relocations without DYNAMIC_BASE", With(flagsAndRelocations(0x40, 0x102)),
         R"({"enabled":true,"read_from":{"dll_characteristics":64,"characteristics":258,"relocations_rva":4864,"relocations_size":12}})",
         With(flagsAndRelocations(0x100, 0x102)),
         R"({"enabled":false,"read_from":{"dll_characteristics":256,"characteristics":258,"relocations_rva":4864,"relocations_size":12}})"},
        {"aslr", "DYNAMIC_BASE without relocations", With(flagsAndRelocations(0x40, 0x102)),
         R"({"enabled":true,"read_from":{"dll_characteristics":64,"characteristics":258,"relocations_rva":4864,"relocations_size":12}})",
         With(flags(0x40)),
         R"({"enabled":false,"read_from":{"dll_characteristics":64,"characteristics":258,"relocations_rva":0,"relocations_size":0}})"},
        {"high_entropy_va", "on PE32+ with ASLR", With(flagsAndRelocations(0x60, 0x22), Plain(Kind::Pe32Plus)),
         R"({"enabled":true,"read_from":{"dll_characteristics":96,"kind":"PE32+","aslr":true}})",
         With(flagsAndRelocations(0x60, 0x102)),  // PE32 has no high addresses to randomise
         R"({"enabled":false,"read_from":{"dll_characteristics":96,"kind":"PE32","aslr":true}})"},
        {"high_entropy_va", "without ASLR", With(flagsAndRelocations(0x60, 0x22), Plain(Kind::Pe32Plus)),
         R"({"enabled":true,"read_from":{"dll_characteristics":96,"kind":"PE32+","aslr":true}})",
         With(flags(0x60), Plain(Kind::Pe32Plus)),
         R"({"enabled":false,"read_from":{"dll_characteristics":96,"kind":"PE32+","aslr":false}})"},
        {"dep", "NX_COMPAT", With(flags(0x100)), R"({"enabled":true,"read_from":{"dll_characteristics":256}})",
         With(flags(0x40)), R"({"enabled":false,"read_from":{"dll_characteristics":64}})"},
        {"control_flow_guard", "GUARD_CF with an instrumented table",
         With(loadConfig(0x4000, {0, 0, 0, kTable64, 3, 0x10500}), Plain(Kind::Pe32Plus)),
         R"({"enabled":true,"read_from":{"dll_characteristics":16384,"guard_flags":66816,)"
         R"("guard_cf_function_table":"0x140002000","guard_cf_function_count":"0x3"}})",
         With(loadConfig(0x4000, {0, 0, 0, kTable64, 0, 0x10500}), Plain(Kind::Pe32Plus)),  // an empty table
         R"({"enabled":false,"read_from":{"dll_characteristics":16384,"guard_flags":66816,)"
         R"("guard_cf_function_table":"0x140002000","guard_cf_function_count":"0x0"}})"},
        {"control_flow_guard", "not instrumented", With(loadConfig(0x4000, {0, 0, 0, 0x402000, 3, 0x100})),
         R"({"enabled":true,"read_from":{"dll_characteristics":16384,"guard_flags":256,)"
         R"("guard_cf_function_table":"0x402000","guard_cf_function_count":"0x3"}})",
         With(loadConfig(0x4000, {0, 0, 0, 0x402000, 3, 0x400})),  // CF_FUNCTION_TABLE_PRESENT alone
         R"({"enabled":false,"read_from":{"dll_characteristics":16384,"guard_flags":1024,)"
         R"("guard_cf_function_table":"0x402000","guard_cf_function_count":"0x3"}})"},
        {"control_flow_guard", "without the header's flag", With(loadConfig(0x4000, {0, 0, 0, 0x402000, 3, 0x100})),
         R"({"enabled":true,"read_from":{"dll_characteristics":16384,"guard_flags":256,)"
         R"("guard_cf_function_table":"0x402000","guard_cf_function_count":"0x3"}})",
         With(loadConfig(0, {0, 0, 0, 0x402000, 3, 0x100})),
         R"({"enabled":false,"read_from":{"dll_characteristics":0,"guard_flags":256,)"
         R"("guard_cf_function_table":"0x402000","guard_cf_function_count":"0x3"}})"},
        {"safe_seh", "a handler table", With(loadConfig(0, {0, 0x402000, 2, 0, 0, 0})),
         R"({"enabled":true,"read_from":{"machine":332,"dll_characteristics":0,"se_handler_table":"0x402000","se_handler_count":"0x2"}})",
         With(loadConfig(0, {0, 0x402000, 0, 0, 0, 0})),
         R"({"enabled":false,"read_from":{"machine":332,"dll_characteristics":0,"se_handler_table":"0x402000","se_handler_count":"0x0"}})"},
        {"safe_seh", "NO_SEH", With(flags(0x400)),
         R"({"enabled":true,"read_from":{"machine":332,"dll_characteristics":1024,"se_handler_table":"absent","se_handler_count":"absent"}})",
         Plain(),
         R"({"enabled":false,"read_from":{"machine":332,"dll_characteristics":0,"se_handler_table":"absent","se_handler_count":"absent"}})"},
        {"safe_seh", "on x64", With(loadConfig(0, {0, 0x402000, 2, 0, 0, 0})),
         R"({"enabled":true,"read_from":{"machine":332,"dll_characteristics":0,"se_handler_table":"0x402000","se_handler_count":"0x2"}})",
         With(loadConfig(0x400, {0, 0x402000, 2, 0, 0, 0}), Plain(Kind::Pe32Plus)),
         R"({"enabled":false,"read_from":{"machine":34404,"exception_handling":"table-based"}})"},
        {"stack_cookie", "a cookie", With(loadConfig(0, {0x403000, 0, 0, 0, 0, 0})),
         R"({"enabled":true,"read_from":{"security_cookie":"0x403000"}})", With(loadConfig(0, {})),
         R"({"enabled":false,"read_from":{"security_cookie":"0x0"}})"},
        {"stack_cookie", "no load configuration", With(loadConfig(0, {0x14000A000, 0, 0, 0, 0, 0}), Plain(Kind::Pe32Plus)),
         R"({"enabled":true,"read_from":{"security_cookie":"0x14000a000"}})", Plain(),
         R"({"enabled":false,"read_from":{"security_cookie":"absent"}})"},
        {"cet_compat", "CET_COMPAT", With([](ImageBuilder& i) { AddExDllCharacteristics(i, 1); }),
         R"({"enabled":true,"read_from":{"ex_dll_characteristics":1}})",
         With([](ImageBuilder& i) { AddExDllCharacteristics(i, 0x40); }),  // a later flag alone
         R"({"enabled":false,"read_from":{"ex_dll_characteristics":64}})"},
        {"cet_compat", "no entry", With([](ImageBuilder& i) { AddExDllCharacteristics(i, 1); }),
         R"({"enabled":true,"read_from":{"ex_dll_characteristics":1}})", Plain(),
         R"({"enabled":false,"read_from":{"ex_dll_characteristics":"absent"}})"},
        {"force_integrity", "FORCE_INTEGRITY", With(flags(0x80)), R"({"enabled":true,"read_from":{"dll_characteristics":128}})",
         With(flags(0x40)), R"({"enabled":false,"read_from":{"dll_characteristics":64}})"},
        {"app_container", "APPCONTAINER", With(flags(0x1000)), R"({"enabled":true,"read_from":{"dll_characteristics":4096}})",
         With(flags(0x100)), R"({"enabled":false,"read_from":{"dll_characteristics":256}})"},
        {"signed", "a PKCS#7 signature", With([](ImageBuilder& i) { AddCertificate(i, 2); }),
         R"({"enabled":true,"read_from":{"certificate_entries":1,"pkcs_signed_data_entries":1}})",
         With([](ImageBuilder& i) { AddCertificate(i, 1); }),  // an X.509 certificate is no signature
         R"({"enabled":false,"read_from":{"certificate_entries":1,"pkcs_signed_data_entries":0}})"},
        {"signed", "no table", With([](ImageBuilder& i) { AddCertificate(i, 2); }),
         R"({"enabled":true,"read_from":{"certificate_entries":1,"pkcs_signed_data_entries":1}})", Plain(),
         R"({"enabled":false,"read_from":{"certificate_entries":0,"pkcs_signed_data_entries":0}})"},
    };
    // Each case runs the tool twice. The message names the mitigation and case, and says whether
    // the failure came from the image that should show it or from its near image.
    for (const Case& c : cases) {
        EXPECT_EQ(Verdict(c.shows, c.mitigation), c.shown) << c.mitigation << ": " << c.what;
        EXPECT_EQ(Verdict(c.doesNot, c.mitigation), c.notShown) << c.mitigation << ": " << c.what << ", the image near it";
    }
}

// The whole member of an image that has none: every verdict false, in the member's order.
TEST(MitigationsJson, AnImageWithoutAnyAnswersEveryVerdict) {
    // A PE32+ image with no flags and no directories: every verdict is false. Where a structure is
    // missing its fields read "absent", while header fields read 0.
    EXPECT_EQ(Mitigations(Plain(Kind::Pe32Plus).Build()).dump(),
              R"({"aslr":{"enabled":false,"read_from":{"dll_characteristics":0,"characteristics":34,"relocations_rva":0,"relocations_size":0}},)"
              R"("high_entropy_va":{"enabled":false,"read_from":{"dll_characteristics":0,"kind":"PE32+","aslr":false}},)"
              R"("dep":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
              R"("control_flow_guard":{"enabled":false,"read_from":{"dll_characteristics":0,"guard_flags":"absent",)"
              R"("guard_cf_function_table":"absent","guard_cf_function_count":"absent"}},)"
              R"("safe_seh":{"enabled":false,"read_from":{"machine":34404,"exception_handling":"table-based"}},)"
              R"("stack_cookie":{"enabled":false,"read_from":{"security_cookie":"absent"}},)"
              R"("cet_compat":{"enabled":false,"read_from":{"ex_dll_characteristics":"absent"}},)"
              R"("force_integrity":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
              R"("app_container":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
              R"("signed":{"enabled":false,"read_from":{"certificate_entries":0,"pkcs_signed_data_entries":0}}})");
}

// A load configuration past the end of the file fails the verdicts that need it, and only when
// they need it: Control Flow Guard without its header flag is off whatever the structure says, and
// an x86 image without handlers needs no table of them.
TEST(MitigationsJson, AnUnreadableLoadConfigurationFailsOnlyTheVerdictsThatNeedIt) {
    // The directory points at 0x1100 with the PE32 size 0x5C, but no structure is written. The
    // file is cut to 0x500 and the section's raw size to 0x100, so the section still ends inside
    // the file while the configuration starts exactly at the end.
    const auto unreadable = [](uint16_t flags) {
        return With([flags](ImageBuilder& i) {
            SetDllCharacteristics(i, flags);
            i.SetDataDirectory(10, 0x1100, 0x5C);
            i.fileSize = 0x500;  // the section's data, and the structure in it, end at 0x500
            i.sections[0].SizeOfRawData = 0x100;
        });
    };
    const std::string error = R"({"error":"Load configuration at file offset 0x500 passes the end of the file","code":"outside_file"})";
    // 0x4100 is GUARD_CF plus NX_COMPAT (16640), so Control Flow Guard has to read the structure.
    // DEP reads only the header and stays true, and CET finds no debug directory, so it reports
    // "absent" rather than an error.
    const auto needing = Mitigations(unreadable(0x4100).Build());
    EXPECT_EQ(needing["control_flow_guard"].dump(), error);
    EXPECT_EQ(needing["safe_seh"].dump(), error);
    EXPECT_EQ(needing["stack_cookie"].dump(), error);
    EXPECT_EQ(needing["dep"].dump(), R"({"enabled":true,"read_from":{"dll_characteristics":16640}})");
    EXPECT_EQ(needing["cet_compat"].dump(), R"({"enabled":false,"read_from":{"ex_dll_characteristics":"absent"}})");

    // 0x0400 is NO_SEH (1024). Without GUARD_CF the Control Flow Guard verdict is off from the
    // header alone, and its read_from holds only dll_characteristics. That differs from the
    // "absent" guard fields an image with no directory reports.
    const auto notNeeding = Mitigations(unreadable(0x0400).Build());
    EXPECT_EQ(notNeeding["control_flow_guard"].dump(), R"({"enabled":false,"read_from":{"dll_characteristics":1024}})");
    // On x86 (machine 332, 0x14C), NO_SEH settles SafeSEH without the table, but the stack cookie
    // always needs the structure, so it still fails.
    EXPECT_EQ(notNeeding["safe_seh"].dump(), R"({"enabled":true,"read_from":{"machine":332,"dll_characteristics":1024}})");
    EXPECT_EQ(notNeeding["stack_cookie"].dump(), error);
}

// The other parts fail their own verdicts alone: an extended DLL characteristics entry too short
// for its flags or pointing past the end of the file, and a certificate table that passes the end.
TEST(MitigationsJson, AnUnreadableDebugEntryOrCertificateTableFailsOnlyItsVerdict) {
    // The PE32 base gets NX_COMPAT so the DEP verdict, which reads only the header, shows the rest
    // of the image is still read. The three verdicts are joined with single spaces, so one
    // comparison checks that only the expected one fails.
    const auto verdicts = [](const std::function<void(ImageBuilder&)>& edit) {
        const auto all = Mitigations(With([&](ImageBuilder& i) {
                                         SetDllCharacteristics(i, 0x100);
                                         edit(i);
                                     }).Build());
        return all["cet_compat"].dump() + " " + all["signed"].dump() + " " + all["dep"].dump();
    };
    const std::string dep = R"({"enabled":true,"read_from":{"dll_characteristics":256}})";
    EXPECT_EQ(verdicts([](ImageBuilder& i) {
                  AddExDllCharacteristics(i, 1);
                  // SizeOfData is at offset 16 of the entry. Setting it to 2, below the 4 bytes
                  // the flags need, makes the entry malformed even though its data lies inside the
                  // file.
                  i.PlaceU32(i.FileOffsetOf(0x1200) + 16, 2);  // SizeOfData
              }),
              R"({"error":"The extended DLL characteristics entry holds 2 bytes, fewer than 4","code":"malformed"} )"
              R"({"enabled":false,"read_from":{"certificate_entries":0,"pkcs_signed_data_entries":0}} )" + dep);
    EXPECT_EQ(verdicts([](ImageBuilder& i) {
                  AddExDllCharacteristics(i, 1);
                  // PointerToRawData is at offset 24. AddressOfRawData is left at 0x1220, yet the
                  // error cites 0x7000, so the read follows the file offset.
                  i.PlaceU32(i.FileOffsetOf(0x1200) + 24, 0x7000);  // PointerToRawData
              }),
              R"({"error":"The extended DLL characteristics at file offset 0x7000 pass the end of the file","code":"outside_file"} )"
              R"({"enabled":false,"read_from":{"certificate_entries":0,"pkcs_signed_data_entries":0}} )" + dep);
    EXPECT_EQ(verdicts([](ImageBuilder& i) {
                  AddCertificate(i, 2);
                  // AddCertificate wrote 16 bytes, but the directory now claims 0x20, so the table
                  // from file offset 0x600 runs past the file's end. Only the signed verdict
                  // fails; CET still reports "absent".
                  i.SetDataDirectory(4, 0x600, 0x20);  // 16 bytes past the end of the file
              }),
              R"({"enabled":false,"read_from":{"ex_dll_characteristics":"absent"}} )"
              R"({"error":"Certificate table passes the end of the file","code":"outside_file"} )" + dep);
}

}  // namespace
