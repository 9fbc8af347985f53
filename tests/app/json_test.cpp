// SPDX-License-Identifier: Apache-2.0
// vantor-json: the objects of the samples, each question that fails, numbers at their full
// unsigned width, hostile names through a strict parser, file names from standard input, the
// exit status and failed writes.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/file_name_json.h"
#include "app/json_cli.h"
#include "app/progress_line.h"
#include "builder/export_builder.h"
#include "builder/image_builder.h"
#include "builder/import_builder.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace {

using namespace vantor;

using vantor::builder::ByName;
using vantor::builder::ExportBuilder;
using vantor::builder::ImageBuilder;
using vantor::builder::PlaceExportDirectory;
using vantor::builder::PlaceImportDirectory;
using vantor::builder::WriteFile;
using testing_support::FirstDifference;
using testing_support::RunJsonTool;
using testing_support::RunProgram;
using testing_support::RunTool;
using testing_support::SamplePath;
using testing_support::SignaturesMember;
using testing_support::SimilarityHashMembers;
using testing_support::TemporaryPath;

// Writes the image to a fresh path from TemporaryPath and returns that path. A failed write is
// only a non-fatal EXPECT failure, so the path is still returned and the calling test goes on; its
// later comparisons then show what the tool says about that path.
std::string WrittenImage(const std::vector<uint8_t>& image) {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteFile(path, image));
    return path;
}

// The imports both samples share.
const std::string kSampleImports =
    R"("dlls":[)"
    R"({"name":"KERNEL32.dll","functions":[{"name":"GetModuleHandleA","hint":501},{"name":"GetProcAddress","hint":581},)"
    R"({"name":"LoadLibraryA","hint":961},{"name":"ExitProcess","hint":350}]},)"
    R"({"name":"USER32.dll","functions":[{"name":"MessageBoxA","hint":645}]},)"
    R"({"name":"WS2_32.dll","functions":[{"ordinal":115},{"ordinal":116},{"ordinal":23},{"ordinal":3}]},)"
    R"({"name":"OLEAUT32.dll","functions":[{"ordinal":2},{"name":"VariantInit","hint":175},{"ordinal":6}]},)"
    R"({"name":"msvcrt.dll","functions":[{"name":"malloc","hint":1191},{"name":"free","hint":962}]}])";

// Opens an expected object: the brace, the "file" member and the comma that the next member needs.
// The path is pasted as it stands, without JSON escaping, so it matches the output only for paths
// with no byte the tool escapes or re-encodes. Tests that use such names build the shown form
// themselves and pass that in.
std::string FileMember(const std::string& path) { return R"({"file":")" + path + R"(",)"; }

// The members of an image without delay-load or bound imports, and its import hash member.
std::string WithoutDelayOrBoundImports(const std::string& imphash) {
    // The argument is pasted unquoted as the value of "imphash", so callers pass JSON text. The
    // samples go on with ",\"headers\"…". The failure cases end the argument with one more "}",
    // which closes the whole object the way ThroughImports closes a cut line.
    return R"("delay_imports":{"error":"File has no delay-load import table","code":"absent"},)"
           R"("bound_imports":{"error":"File has no bound import table","code":"absent"},"imphash":)" + imphash;
}

// The members of an image without a TLS directory, load configuration, base relocations or
// exception table, as both samples are.
const std::string kWithoutLoaderDirectories =
    R"("tls":{"error":"File has no TLS directory","code":"absent"},)"
    R"("load_config":{"error":"File has no load configuration","code":"absent"},)"
    R"("relocations":{"error":"File has no base relocation directory","code":"absent"},)"
    R"("exceptions":{"error":"File has no exception directory","code":"absent"})";

// python3-pefile's get_imphash() of both samples.
const std::string kSampleImportHash = R"({"md5":"f0946b1a9134ba8a03028271aad7fe27"})";

// Each line's members up to the imports: the answers to vantor's four questions, which the tests
// below compare whole. The members that follow are compared whole by tests/app/image_json_test.cpp.
std::string ThroughImports(const std::string& output) {
    // Cuts each line at its first ",\"headers\":{" and puts back the closing brace. For example,
    // {"file":"x","size":1,"headers":{…}} becomes {"file":"x","size":1}. A line without that
    // member, such as the object of a file that does not load, is kept whole. Every kept line ends
    // with "\n", including a last line that had none, and empty output gives "".
    std::string lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        // Quotes inside strings are written as \", so this pattern cannot match inside a hostile
        // name. It can only match the headers member itself.
        const size_t facts = line.find(R"(,"headers":{)");
        lines += (facts == std::string::npos ? line : line.substr(0, facts) + "}") + "\n";
    }
    return lines;
}

// The full line expected for sample32.dll, members in the tool's fixed order, ending with one
// "\n". Ordinal 3 has no entry, although number_of_functions counts six slots. The forwarder's RVA
// 8346 lies inside the export directory (8192 to 8192+176=8368), and its offset is
// 8346-8192+1536=1690. SampleCounter's RVA 12288 is the start of .data, so its offset is that
// section's raw pointer, 3584. The signatures and similarity-hash members come from helpers, built
// from the texts passed to them.
std::string Sample32Object() {
    return FileMember(SamplePath("sample32.dll")) +
           R"("size":4096,"kind":"PE32","validation":{"valid":true},"entry_point":{"rva":4096,"file_offset":1024},)"
           R"("exports":{"size":176,"number_of_functions":6,"number_of_names":4,"rva":8192,"file_offset":1536,)"
           R"("dll_name":"sample32.dll","time_date_stamp":0,"version":{"major":0,"minor":0},"functions":[)"
           R"({"ordinal":1,"rva":4096,"file_offset":1024,"name":"AddNumbers"},)"
           R"({"ordinal":2,"rva":4112,"file_offset":1040,"name":"MultiplyNumbers"},)"
           R"({"ordinal":4,"rva":4128,"file_offset":1056},)"
           R"({"ordinal":5,"rva":8346,"file_offset":1690,"name":"SampleAlloc","forwarder":{"dll":"NTDLL","function":"RtlAllocateHeap"}},)"
           R"({"ordinal":6,"rva":12288,"file_offset":3584,"name":"SampleCounter"}]},)"
           R"("imports":{"size":120,"rva":9216,"file_offset":2560,)" +
           kSampleImports + "}," + WithoutDelayOrBoundImports(kSampleImportHash) +
           R"(,"headers":{"machine":332,"machine_name":"IMAGE_FILE_MACHINE_I386","time_date_stamp":1593835520,)"
           R"("characteristics":8450,"characteristic_names":["IMAGE_FILE_EXECUTABLE_IMAGE",)"
           R"("IMAGE_FILE_32BIT_MACHINE","IMAGE_FILE_DLL"],"magic":267,"linker_version":{"major":2,"minor":40},)"
           R"("image_base":"0x10000000","section_alignment":4096,"file_alignment":512,"size_of_image":16384,)"
           R"("size_of_headers":1024,"subsystem":3,"subsystem_name":"IMAGE_SUBSYSTEM_WINDOWS_CUI",)"
           R"("dll_characteristics":0,"dll_characteristic_names":[],"checksum":{"stored":0,"computed":59968},)"
           R"("operating_system_version":{"major":6,"minor":0},"subsystem_version":{"major":6,"minor":0},)"
           R"("number_of_rva_and_sizes":16,"data_directories":[{"index":0,"name":"IMAGE_DIRECTORY_ENTRY_EXPORT",)"
           R"("rva":8192,"size":176},{"index":1,"name":"IMAGE_DIRECTORY_ENTRY_IMPORT","rva":9216,"size":120}]},)"
           R"("sections":{"entries":[{"name":".text","virtual_address":4096,"virtual_size":512,)"
           R"("pointer_to_raw_data":1024,"size_of_raw_data":512,"characteristics":1610612768,)"
           R"("characteristic_names":["IMAGE_SCN_CNT_CODE","IMAGE_SCN_MEM_EXECUTE","IMAGE_SCN_MEM_READ"],)"
           R"("entropy":0.081539},{"name":".rdata","virtual_address":8192,"virtual_size":2048,)"
           R"("pointer_to_raw_data":1536,"size_of_raw_data":2048,"characteristics":1073741888,)"
           R"("characteristic_names":["IMAGE_SCN_CNT_INITIALIZED_DATA","IMAGE_SCN_MEM_READ"],)"
           R"("entropy":1.602958},{"name":".data","virtual_address":12288,"virtual_size":256,)"
           R"("pointer_to_raw_data":3584,"size_of_raw_data":512,"characteristics":3221225536,)"
           R"("characteristic_names":["IMAGE_SCN_CNT_INITIALIZED_DATA","IMAGE_SCN_MEM_READ",)"
           R"("IMAGE_SCN_MEM_WRITE"],"entropy":0.0}]},"overlay":{"file_offset":4096,"size":0},)"
           R"("debug":{"error":"File has no debug directory","code":"absent"},)"
           R"("certificates":{"error":"File has no certificate table","code":"absent"},)" +
           SignaturesMember(R"({"authentihash":{"sha1":"5ae0c2b4cbeb07058553ece848068923b44dcfd1",)"
                            R"("sha256":"deddaa0913987a4a12cc1e41be792b87e3ab0d9f25bd7dfffb07ac059b7c4bd3"},"entries":[]})") +
           R"("rich_header":{"error":"File has no Rich header","code":"absent"},)" +
           kWithoutLoaderDirectories + "," +
           R"("hashes":{"md5":"6501d66fcc059455c8f9ec0302dc83a0","sha1":"4fc5a63d500585335e5a771d6812e11b255c53f0",)"
           R"("sha256":"d796ae8f95ead96492f7a1e6bfb3f07665c8c61c7b84ef1b7d8fbdfc97c82ee1",)" +
           SimilarityHashMembers(R"("12:eFaeLq69bQ6Scok/nDI92S2L8oRK/gBBJRqA3nGE:eHLk6ScokPDI92S2tRagB/RqAX7")",
                                 R"("01817D07DBA51C21D05C17F44CDBA81D3DEA00D195B345394E2E969F2DEFA643A2CE52")") +
           R"("sections":[{"name":".text","md5":"9bfeb206e6678488db823bcb27978339",)"
           R"("sha256":"50f48818560d5371f9936b69895f04b73bf396ede977bf9f1ed54ac59f00c414"},)"
           R"({"name":".rdata","md5":"c5f7da54cc0717923343d5f32140f60c",)"
           R"("sha256":"57d90ceb3179783d81e0c65d442d6dc92e782a98929ef105fd15b5cfdd74967d"},)"
           R"({"name":".data","md5":"bf619eac0cdf3f68d496ea9344137e8b",)"
           R"("sha256":"076a27c79e5ace2a3d47f9dd2e83e4ff6ea8872b3c2218f66c92b89b55f36560"}]},)"
           R"("anomalies":{"findings":[]},)"
           R"("mitigations":{"aslr":{"enabled":false,"read_from":{"dll_characteristics":0,"characteristics":8450,"relocations_rva":0,"relocations_size":0}},)"
           R"("high_entropy_va":{"enabled":false,"read_from":{"dll_characteristics":0,"kind":"PE32","aslr":false}},)"
           R"("dep":{"enabled":false,"read_from":{"dll_characteristics":0}},"control_flow_guard":{"enabled":false,)"
           R"("read_from":{"dll_characteristics":0,"guard_flags":"absent","guard_cf_function_table":"absent",)"
           R"("guard_cf_function_count":"absent"}},"safe_seh":{"enabled":false,"read_from":{"machine":332,)"
           R"("dll_characteristics":0,"se_handler_table":"absent","se_handler_count":"absent"}},)"
           R"("stack_cookie":{"enabled":false,"read_from":{"security_cookie":"absent"}},)"
           R"("cet_compat":{"enabled":false,"read_from":{"ex_dll_characteristics":"absent"}},)"
           R"("force_integrity":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
           R"("app_container":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
           R"("signed":{"enabled":false,"read_from":{"certificate_entries":0,"pkcs_signed_data_entries":0}}}})"
           "\n";
}

// The full line expected for sample64.exe. It has no export directory, and data_directories lists
// only the import entry, while sample32.dll lists both the export and import entries. The entry
// point 4112 is 16 bytes into .text, so its offset is 1024+16=1040. For machine 34404, safe_seh
// reads from "exception_handling":"table-based" instead of the handler table and count that the
// PE32 object shows.
std::string Sample64Object() {
    return FileMember(SamplePath("sample64.exe")) +
           R"("size":3584,"kind":"PE32+","validation":{"valid":true},"entry_point":{"rva":4112,"file_offset":1040},)"
           R"("exports":{"error":"File has no export directory","code":"absent"},)"
           R"("imports":{"size":120,"rva":8192,"file_offset":1536,)" +
           kSampleImports + "}," + WithoutDelayOrBoundImports(kSampleImportHash) +
           R"(,"headers":{"machine":34404,"machine_name":"IMAGE_FILE_MACHINE_AMD64","time_date_stamp":1593835520,)"
           R"("characteristics":34,"characteristic_names":["IMAGE_FILE_EXECUTABLE_IMAGE",)"
           R"("IMAGE_FILE_LARGE_ADDRESS_AWARE"],"magic":523,"linker_version":{"major":2,"minor":40},)"
           R"("image_base":"0x140000000","section_alignment":4096,"file_alignment":512,"size_of_image":12288,)"
           R"("size_of_headers":1024,"subsystem":3,"subsystem_name":"IMAGE_SUBSYSTEM_WINDOWS_CUI",)"
           R"("dll_characteristics":0,"dll_characteristic_names":[],"checksum":{"stored":0,"computed":13977},)"
           R"("operating_system_version":{"major":6,"minor":0},"subsystem_version":{"major":6,"minor":0},)"
           R"("number_of_rva_and_sizes":16,"data_directories":[{"index":1,"name":"IMAGE_DIRECTORY_ENTRY_IMPORT",)"
           R"("rva":8192,"size":120}]},"sections":{"entries":[{"name":".text","virtual_address":4096,)"
           R"("virtual_size":256,"pointer_to_raw_data":1024,"size_of_raw_data":512,"characteristics":1610612768,)"
           R"("characteristic_names":["IMAGE_SCN_CNT_CODE","IMAGE_SCN_MEM_EXECUTE","IMAGE_SCN_MEM_READ"],)"
           R"("entropy":0.061163},{"name":".rdata","virtual_address":8192,"virtual_size":2048,)"
           R"("pointer_to_raw_data":1536,"size_of_raw_data":2048,"characteristics":1073741888,)"
           R"("characteristic_names":["IMAGE_SCN_CNT_INITIALIZED_DATA","IMAGE_SCN_MEM_READ"],)"
           R"("entropy":1.150845}]},"overlay":{"file_offset":3584,"size":0},)"
           R"("debug":{"error":"File has no debug directory","code":"absent"},)"
           R"("certificates":{"error":"File has no certificate table","code":"absent"},)" +
           SignaturesMember(R"({"authentihash":{"sha1":"729d93e749a95afe82ca875fa693e1f63d2682d4",)"
                            R"("sha256":"cfea36072de5f6a6fcf1dd762539b56746a4d7cf9874ece73bb364ae019b321c"},"entries":[]})") +
           R"("rich_header":{"error":"File has no Rich header","code":"absent"},)" +
           kWithoutLoaderDirectories + "," +
           R"("hashes":{"md5":"8537868d49a3f8bfd7115e971f48045f","sha1":"1660bcce6dd28f8df79e626b25094eb19bf8f614",)"
           R"("sha256":"c4eb4ddc3582caff9be3b896dc26d736b36192f1b1bd7e2bba755eb904f1ada2",)" +
           SimilarityHashMembers(R"("12:eFueqSICe1Mc1c5B5jYiMi8/gBBJRqA3nGE:emtvXUXjggB/RqAX7")",
                                 R"("177159164E305C31C44D033B01932FDE7DDA031189B6A51E8336A49F1D3BB8F2930D51")") +
           R"("sections":[{"name":".text","md5":"7c5fa6df315694482c56bc6915db6d25",)"
           R"("sha256":"a91f33eb5f2610613b31f10e6971e7543ba000c97b0d37b73d67e0ac38e4acbf"},)"
           R"({"name":".rdata","md5":"d92c5a9024df1975c97b5bf4fea98cf6",)"
           R"("sha256":"084323681499d3e6710e59421a5d7b818d897b25aaa066fa97089e0266e30c6a"}]},)"
           R"("anomalies":{"findings":[]},)"
           R"("mitigations":{"aslr":{"enabled":false,"read_from":{"dll_characteristics":0,"characteristics":34,"relocations_rva":0,"relocations_size":0}},)"
           R"("high_entropy_va":{"enabled":false,"read_from":{"dll_characteristics":0,"kind":"PE32+","aslr":false}},)"
           R"("dep":{"enabled":false,"read_from":{"dll_characteristics":0}},"control_flow_guard":{"enabled":false,)"
           R"("read_from":{"dll_characteristics":0,"guard_flags":"absent","guard_cf_function_table":"absent",)"
           R"("guard_cf_function_count":"absent"}},"safe_seh":{"enabled":false,"read_from":{"machine":34404,)"
           R"("exception_handling":"table-based"}},)"
           R"("stack_cookie":{"enabled":false,"read_from":{"security_cookie":"absent"}},)"
           R"("cet_compat":{"enabled":false,"read_from":{"ex_dll_characteristics":"absent"}},)"
           R"("force_integrity":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
           R"("app_container":{"enabled":false,"read_from":{"dll_characteristics":0}},)"
           R"("signed":{"enabled":false,"read_from":{"certificate_entries":0,"pkcs_signed_data_entries":0}}}})"
           "\n";
}

// The names are given in the reverse of file-name order. The expected text requires the
// sample64.exe line first, so the output follows the arguments and is not sorted. Both files load,
// so the status is 0.
TEST(Json, SamplesOneObjectPerLineInArgumentOrder) {
    const auto result = RunJsonTool({SamplePath("sample64.exe"), SamplePath("sample32.dll")});
    EXPECT_EQ(result.output, Sample64Object() + Sample32Object())
        << FirstDifference(result.output, Sample64Object() + Sample32Object());
    EXPECT_EQ(result.status, 0);
}

// The complete example of doc/vantor-json.md is the object of the PE32 sample, spread over lines.
TEST(Json, SchemaDocumentShowsTheSampleObject) {
    // VANTOR_DOC_DIR comes from the build. ASSERT_TRUE stops the test when the page cannot be
    // opened, instead of comparing against an empty text.
    std::ifstream document(std::string(VANTOR_DOC_DIR) + "/vantor-json.md");
    ASSERT_TRUE(document);
    const std::string text((std::istreambuf_iterator<char>(document)), std::istreambuf_iterator<char>());
    const std::string start = "```json\n";
    // Only the first ```json fence counts, and it ends at the next line that starts a closing ```
    // fence after it. An unterminated fence fails the test through the ASSERT below.
    const size_t begin = text.find(start);
    ASSERT_NE(begin, std::string::npos);
    const size_t end = text.find("```\n", begin + start.size());
    ASSERT_NE(end, std::string::npos);
    // Layout whitespace goes: the example, parsed with its members in order, written compactly.
    auto sample = nlohmann::ordered_json::parse(text.substr(begin + start.size(), end - begin - start.size()));
    if (testing_support::ToolIsWindowsProgram()) {
        // The page shows the Linux build; the Windows build answers these two with its errors.
        sample["signatures"] = nlohmann::ordered_json::parse(testing_support::kWindowsSignatures);
        sample["hashes"]["tlsh"] = nlohmann::ordered_json::parse(testing_support::kWindowsTlsh);
    }
    const std::string example = sample.dump();
    std::string actual = RunJsonTool({SamplePath("sample32.dll")}).output;
    // The page shows the relative name samples/sample32.dll. The first occurrence of the real path
    // is replaced, which is the file member, since that is where the path is written.
    const size_t path = actual.find(SamplePath("sample32.dll"));
    ASSERT_NE(path, std::string::npos);
    actual.replace(path, SamplePath("sample32.dll").size(), "samples/sample32.dll");
    EXPECT_EQ(example + "\n", actual) << FirstDifference(example + "\n", actual);
}

// What vantor itself says when the question fails: the error text of its failure line, or of its
// not-valid verdict; "" when the question succeeds.
std::string VantorMessage(const std::string& path, const std::string& option) {
    // RunTool runs the text tool with the path and one option. Its output begins with kBanner;
    // substr throws std::out_of_range if the output is shorter. Status 0 means the question
    // succeeded, so "" is returned. That matches value("error", "") for a member without an error.
    const auto result = RunTool({path, option});
    std::string text = result.output.substr(std::string(testing_support::kBanner).size());
    if (result.status == 0) return "";
    const std::string notValid = "\nFile is not valid PE file. Error: ";
    // For /v the message is everything after the not-valid prefix, to the end of the output.
    if (option == "/v") return text.substr(notValid.size());
    // For the other options, the failure text is wrapped in one leading and one trailing
    // character, which are dropped here. For example, "\nNo MZ header.\n" gives "No MZ header.".
    return text.substr(1, text.size() - 2);
}

// A section at 0x1000 and nothing else: no directory at all.
ImageBuilder PlainImage(ImageBuilder::Kind kind = ImageBuilder::Kind::Pe32) {
    // AddSection takes the virtual address, virtual size, raw pointer and raw size. The image is
    // 0x400+0x200 = 1536 bytes. The entry point 0x1010 is RVA 4112, at offset 0x1010-0x1000+0x400
    // = 1040, the numbers the failure cases expect.
    ImageBuilder image(kind);
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    // The generic lambda fits both header layouts, which lets the same edit serve PE32 and PE32+.
    image.EditOptionalHeader([](auto& header) { header.AddressOfEntryPoint = 0x1010; });
    return image;
}

// One malformed image. name labels failures, image holds the exact bytes written, and members is
// the expected text as ThroughImports cuts it, including the object's final "}".
struct FailureCase {
    const char* name;
    std::vector<uint8_t> image;
    std::string members;  // everything after the file member
};

std::vector<FailureCase> FailureCases() {
    std::vector<FailureCase> cases;
    // With NumberOfRvaAndSizes at 0, each table's message names the directory count it would need:
    // 1 for exports, 2 for imports and the import hash, 12 for bound imports, 14 for delay-load
    // imports.
    const std::string noDirectories =
        R"("exports":{"error":"NumberOfRvaAndSizes is less than 1. There is no export table","code":"absent"},)"
        R"("imports":{"error":"NumberOfRvaAndSizes is less than 2. There is no import table","code":"absent"},)"
        R"("delay_imports":{"error":"NumberOfRvaAndSizes is less than 14. There is no delay-load import table","code":"absent"},)"
        R"("bound_imports":{"error":"NumberOfRvaAndSizes is less than 12. There is no bound import table","code":"absent"},)"
        R"("imphash":{"error":"NumberOfRvaAndSizes is less than 2. There is no import table","code":"absent"}})";
    // The same edit runs for both kinds; only "kind" differs in the expected text. Validation
    // still passes, because having no directories is not malformed here.
    for (const auto kind : {ImageBuilder::Kind::Pe32, ImageBuilder::Kind::Pe32Plus}) {
        ImageBuilder image = PlainImage(kind);
        image.EditOptionalHeader([](auto& header) { header.NumberOfRvaAndSizes = 0; });
        const bool plus = kind == ImageBuilder::Kind::Pe32Plus;
        cases.push_back({plus ? "no data directories, PE32+" : "no data directories, PE32", image.Build(),
                         std::string(R"("size":1536,"kind":)") + (plus ? R"("PE32+")" : R"("PE32")") +
                             R"(,"validation":{"valid":true},"entry_point":{"rva":4112,"file_offset":1040},)" +
                             noDirectories});
    }
    // .text covers 0x1000 to 0x2000, so .data at 0x3000 leaves a hole and validation names section
    // 2. The file grows to 0x600+0x200 = 2048 bytes. The other questions are still answered, and
    // the status is 0.
    ImageBuilder gap = PlainImage();
    gap.AddSection(".data", 0x3000, 0x1000, 0x600, 0x200);
    cases.push_back({"a section after a gap, no directories", gap.Build(),
                     R"("size":2048,"kind":"PE32","validation":{"valid":false,"error":"Section 2 not valid.","code":"malformed"},)"
                     R"("entry_point":{"rva":4112,"file_offset":1040},)"
                     R"("exports":{"error":"File has no export directory","code":"absent"},)"
                     R"("imports":{"error":"File has no import table","code":"absent"},)" +
                         WithoutDelayOrBoundImports(R"({"error":"File has no import table","code":"absent"}})")});
    // The export directory starts at offset 0x400 but is 0x8000 bytes long. The import directory's
    // RVA 0x1F00 maps to offset 0x1F00-0x1000+0x400 = 4864, past the 1536-byte file. Both answers
    // carry code "outside_file", and validation reports its own message.
    ImageBuilder beyond = PlainImage();
    beyond.SetDataDirectory(kExportDirectoryEntry, 0x1000, 0x8000);
    beyond.SetDataDirectory(kImportDirectoryEntry, 0x1F00, 40);
    cases.push_back({"directories beyond the end of the file", beyond.Build(),
                     R"("size":1536,"kind":"PE32","validation":{"valid":false,"error":"Import table RVA not found in any of the sections.","code":"malformed"},)"
                     R"("entry_point":{"rva":4112,"file_offset":1040},)"
                     R"("exports":{"error":"Failed to read Export Directory Section","code":"outside_file"},)"
                     R"("imports":{"error":"Import directory table passes end of file","code":"outside_file"},)" +
                         WithoutDelayOrBoundImports(R"({"error":"Import directory table passes end of file","code":"outside_file"}})")});
    // Two bytes cannot hold a DOS header. The whole object is then just the file, error and code;
    // no question is answered.
    cases.push_back({"a file shorter than a DOS header", {'M', 'Z'},
                     R"("error":"File too small for PE. Error loading PE headers.","code":"malformed"})"});
    // 256 bytes of 'x' are long enough for a header but lack the signature, which gives a
    // different message on the same error path.
    cases.push_back({"a file without the DOS signature", std::vector<uint8_t>(256, 'x'),
                     R"("error":"No MZ header. Error loading PE headers.","code":"malformed"})"});
    return cases;
}

// Each case is written to its own file, and the cut line is compared whole. parse with a null
// callback and false as the third argument returns a discarded value instead of throwing on bad
// JSON, so is_object fails with the case's name.
TEST(Json, EachFailingQuestionCarriesTheMessageVantorPrints) {
    for (const FailureCase& c : FailureCases()) {
        const std::string path = WrittenImage(c.image);
        const auto result = RunJsonTool({path});
        const std::string expected = FileMember(path) + c.members + "\n";
        const std::string output = ThroughImports(result.output);
        EXPECT_EQ(output, expected) << c.name << "\n" << FirstDifference(output, expected);
        const auto object = nlohmann::json::parse(result.output, nullptr, false);
        ASSERT_TRUE(object.is_object()) << c.name;
        // An object with a top-level "error" is a file that did not load. Its text must equal the
        // text tool's /f failure, and only then is the status 1.
        if (object.contains("error")) {
            EXPECT_EQ(object["error"], VantorMessage(path, "/f")) << c.name;
            EXPECT_EQ(result.status, 1) << c.name;
            continue;
        }
        // A loaded file ends with status 0 even when validation fails. Each member's error, or ""
        // when it has none, must be what the text tool prints for /v, /e and /i.
        EXPECT_EQ(result.status, 0) << c.name;
        EXPECT_EQ(object["validation"].value("error", ""), VantorMessage(path, "/v")) << c.name;
        EXPECT_EQ(object["exports"].value("error", ""), VantorMessage(path, "/e")) << c.name;
        EXPECT_EQ(object["imports"].value("error", ""), VantorMessage(path, "/i")) << c.name;
    }
}

// The system's reason stands beside vantor's text, so that a script can tell the failures apart.
TEST(Json, AFileThatCannotBeOpenedCarriesTheSystemsReason) {
    // The three paths fail for different reasons: nothing exists, a directory, and a path that
    // goes through a regular file. This shows that "reason" carries the system's text while error
    // and code stay the same.
    const std::string missing = TemporaryPath(".missing");
    const std::string folder = TemporaryPath(".folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string plain = WrittenImage(PlainImage().Build());
    struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {missing, "No such file or directory"},
        {folder, "Is a directory"},
        {plain + "/inside.exe", "Not a directory"},
    };
    for (const auto& c : cases) {
        // Windows has no "Not a directory": a path through a file names nothing there.
        if (testing_support::ToolIsWindowsProgram() && c.reason == "Not a directory") continue;
        const auto result = RunJsonTool({c.path});
        // The reason comes after error and code and closes the object.
        EXPECT_EQ(result.output, FileMember(c.path) + R"("error":"Error opening file","code":"unreadable","reason":")" + c.reason + "\"}\n");
        EXPECT_EQ(result.status, 1);
    }
    // Root opens every file whatever its mode.
    if (::geteuid() == 0) return;
    const std::string locked = WrittenImage(PlainImage().Build());
    // Mode 0 removes every permission bit, which makes the open fail with EACCES, "Permission
    // denied".
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(RunJsonTool({locked}).output,
              FileMember(locked) + R"("error":"Error opening file","code":"unreadable","reason":"Permission denied"})" + "\n");
}

// Numbers keep their unsigned value where vantor's reports show them as negative numbers.
TEST(Json, NumbersAreUnsigned) {
    // optionalHeader32 is set directly, because PlainImage builds a PE32.
    ImageBuilder image = PlainImage();
    image.optionalHeader32.AddressOfEntryPoint = 0xFFFFFFFF;  // in no section: the offset is the RVA
    // The directory at 0x1100 lies in .text, so its offset is 0x1100-0x1000+0x400 = 1280. With
    // Base 0xFFFFFFFF the first function gets ordinal 4294967295, and the second gets Base+1,
    // which wraps to 0 in 32 bits.
    ExportBuilder exports(0x1100);
    exports.base = 0xFFFFFFFF;
    // 0x80000000 is 2147483648, outside every section, so like the entry point its offset equals
    // its RVA. As a signed 32-bit value it would be negative.
    exports.AddFunction(0x80000000);
    exports.AddFunction(0x1000);  // ordinal Base + 1 wraps to 0
    PlaceExportDirectory(image, 0x1100, exports.Build());
    const std::string path = WrittenImage(image.Build());
    const auto result = RunJsonTool({path});
    const std::string expected =
        FileMember(path) +
        R"("size":1536,"kind":"PE32","validation":{"valid":true},"entry_point":{"rva":4294967295,"file_offset":4294967295},)"
        R"("exports":{"size":59,"number_of_functions":2,"number_of_names":0,"rva":4352,"file_offset":1280,)"
        R"("dll_name":"sample.dll","time_date_stamp":0,"version":{"major":0,"minor":0},"functions":[)"
        R"({"ordinal":4294967295,"rva":2147483648,"file_offset":2147483648},{"ordinal":0,"rva":4096,"file_offset":1024}]},)"
        R"("imports":{"error":"File has no import table","code":"absent"},)" +
        WithoutDelayOrBoundImports(R"({"error":"File has no import table","code":"absent"}})") + "\n";
    const std::string output = ThroughImports(result.output);
    EXPECT_EQ(output, expected) << FirstDifference(output, expected);
    // The text tool prints the same entry-point offset as -1. The JSON must show 4294967295 for
    // the same field.
    EXPECT_NE(RunTool({path, "/f"}).output.find("File offset of entry point: -1\n"), std::string::npos);
}

// --- names -----------------------------------------------------------------------------------

// The strings of the JSON Lines, each as the bytes it stands for and followed by a zero byte, as
// a strict parser reads them; the parser's complaint when the output is not strict JSON.
std::string StrictlyParsedStrings(const std::string& output) {
    // The JSON Lines go to a .jsonl file that RunProgram passes to strict_json.py. A non-zero exit
    // gives the fixed complaint. Expected lists always contain zero bytes and the complaint has
    // none, so a parse failure can never compare equal.
    const std::string path = TemporaryPath(".jsonl");
    EXPECT_TRUE(WriteFile(path, std::vector<uint8_t>(output.begin(), output.end())));
    const auto parsed = RunProgram({"python3", std::string(VANTOR_TESTS_DIR) + "/app/strict_json.py"}, path);
    return parsed.status == 0 ? parsed.output : "not strict JSON";
}

// Each text is followed by one '\0', and an empty list gives "". The hostile names hold no zero
// byte, so the joined list splits back unambiguously.
std::string ZeroTerminated(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& text : texts) joined += text + '\0';
    return joined;
}

struct HostileName {
    const char* name;
    std::string bytes;
    std::string json;  // the bytes as the string appears in the output, quotes excluded
};

// None of them is a name that pefile takes for a function's, so none takes part in the import hash.
const HostileName kHostileNames[] = {
    {"control bytes", "a\x01" "b\x1f\x7f\t\n\r\b\f", R"(a\u0001b\u001f)" "\x7f" R"(\t\n\r\b\f)"},
    {"an escape sequence", "\x1b[31mred", R"(\u001b[31mred)"},
    {"quotes and backslashes", R"(q"x\y\u0041\)", R"(q\"x\\y\\u0041\\)"},
    {"bytes from 0x80 up", "\x80\xa0\xe9\xff", "\xc2\x80\xc2\xa0\xc3\xa9\xc3\xbf"},
    {"UTF-8 in a name is shown byte by byte", "caf\xc3\xa9", "caf\xc3\x83\xc2\xa9"},
    {"the bytes of an encoded surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
    {"markup and JSON syntax", R"(</x>{"a":[1]})", R"(</x>{\"a\":[1]})"},
};
// The import hash error that the images of ImageNaming produce.
constexpr char kNothingToHash[] = "No imported function to hash";

// .rdata starts at RVA 0x2000, so an offset in it is RVA-0x2000+0x600. The export directory's 8192
// maps to 1536.
constexpr uint32_t kExportsRva = 0x2000;  // .rdata at file offset 0x600
// 0x2400 is RVA 9216, at offset 0x2400-0x2000+0x600 = 2560, the numbers expected in the imports
// member.
constexpr uint32_t kImportsRva = 0x2400;

// An image whose export name, forwarder parts, exported and imported DLL names and imported name
// all hold `name`.
std::vector<uint8_t> ImageNaming(const std::string& name, uint32_t& forwarderRva, uint32_t& exportSize) {
    // The two sections end at raw offset 0x600+0x800, so the file is 3584 bytes. 0x40000040 is the
    // characteristics value the samples show as initialized, readable data.
    ImageBuilder image;
    image.optionalHeader32.AddressOfEntryPoint = 0x1000;
    image.AddSection(".text", 0x1000, 0x200, 0x400, 0x200);
    image.AddSection(".rdata", 0x2000, 0x800, 0x600, 0x800, 0x40000040);
    ExportBuilder exports(kExportsRva);
    exports.dllName = name;
    // AddFunction returns the function's index, which AddName takes as a 16-bit name ordinal. The
    // named function at 0x1000 gets ordinal 1 with the builder's Base.
    exports.AddName(name, static_cast<uint16_t>(exports.AddFunction(0x1000)));
    // The forwarder text is "D<name>.E<name>", and the output splits it into dll "D<name>" and
    // function "E<name>". No hostile name contains a dot, so the split point is unambiguous.
    exports.AddName("F", static_cast<uint16_t>(exports.AddForwarder("D" + name + ".E" + name)));
    const std::vector<uint8_t> directory = exports.Build();
    // Reads the little-endian 32-bit value at bytes 44 to 47 of the built directory, the forwarder
    // RVA the expected line needs. The cast keeps the top byte's shift in uint32_t; an int shifted
    // by 24 could reach the sign bit.
    forwarderRva = directory[44] | directory[45] << 8 | directory[46] << 16 | static_cast<uint32_t>(directory[47]) << 24;
    exportSize = static_cast<uint32_t>(directory.size());
    PlaceExportDirectory(image, kExportsRva, directory);
    PlaceImportDirectory(image, kImportsRva, {{name, {ByName(name, 7)}}});
    return image.Build();
}

// The strict parser runs once over every case's line: it starts slowly.
TEST(Json, HostileNamesAreValidJsonAndComeBackWhole) {
    // outputs collects every cut line. strings collects, in the same order, what the strict parser
    // must return for them.
    std::string outputs;
    std::string strings;
    for (const HostileName& c : kHostileNames) {
        uint32_t forwarderRva = 0;
        uint32_t exportSize = 0;
        const std::string path = WrittenImage(ImageNaming(c.bytes, forwarderRva, exportSize));
        const auto result = RunJsonTool({path});
        // n is the escaped form. It stands in every place where the raw bytes went into the image.
        const std::string n = c.json;
        const std::string expected =
            FileMember(path) + R"("size":3584,"kind":"PE32","validation":{"valid":true},)"
            R"("entry_point":{"rva":4096,"file_offset":1024},)"
            R"("exports":{"size":)" + std::to_string(exportSize) +
            R"(,"number_of_functions":2,"number_of_names":2,"rva":8192,"file_offset":1536,"dll_name":")" + n +
            R"(","time_date_stamp":0,"version":{"major":0,"minor":0},"functions":[)"
            R"({"ordinal":1,"rva":4096,"file_offset":1024,"name":")" + n + R"("},)"
            R"({"ordinal":2,"rva":)" + std::to_string(forwarderRva) + R"(,"file_offset":)" +
            std::to_string(forwarderRva - kExportsRva + 0x600) +
            R"(,"name":"F","forwarder":{"dll":"D)" + n + R"(","function":"E)" + n + R"("}}]},)"
            R"("imports":{"size":40,"rva":9216,"file_offset":2560,"dlls":[{"name":")" + n +
            R"(","functions":[{"name":")" + n + R"(","hint":7}]}]},)" +
            WithoutDelayOrBoundImports(R"({"error":")" + std::string(kNothingToHash) + R"(","code":"absent"}})") + "\n";
        const std::string output = ThroughImports(result.output);
        EXPECT_EQ(output, expected) << c.name << "\n" << FirstDifference(output, expected);
        outputs += output;
        // Each line contains 15 strings in output order: file, kind, dll_name, the function name,
        // "F", the forwarder's two parts, the imported DLL and function, then the error and code
        // of delay imports, bound imports and imphash. Numbers and booleans add nothing.
        strings += ZeroTerminated({path, "PE32", c.bytes, c.bytes, "F", "D" + c.bytes, "E" + c.bytes, c.bytes, c.bytes,
                                   "File has no delay-load import table", "absent", "File has no bound import table",
                                   "absent", kNothingToHash, "absent"});
    }
    EXPECT_EQ(StrictlyParsedStrings(outputs), strings);
}

// File names are bytes on POSIX systems, shown as every other byte string. Windows holds them
// as UTF-16 text, which such bytes cannot name.
TEST(Json, AFileNameComesBackWhole) {
    // A name here can be any bytes except '/' and zero, which Windows names cannot hold.
    if (testing_support::ToolIsWindowsProgram()) GTEST_SKIP() << "file names of arbitrary bytes exist on POSIX systems only";
    const std::string path = TemporaryPath(" \"q\\\n\xe9\x01.exe");
    ASSERT_TRUE(WriteFile(path, PlainImage().Build()));
    const auto result = RunJsonTool({path});
    // The prefix of the path is kept, and the suffix is replaced by its shown form. For example,
    // the quote becomes \" and the lone 0xE9 becomes C3 A9.
    const std::string shown = path.substr(0, path.size() - 11) + R"( \"q\\\n)" "\xc3\xa9" R"(\u0001.exe)";
    ASSERT_EQ(result.output.substr(0, FileMember(shown).size()), FileMember(shown));
    // The file member's string is the first that strict_json.py returns. It must come back as the
    // exact bytes of the path, followed by the zero byte ZeroTerminated-style output ends it with.
    EXPECT_EQ(StrictlyParsedStrings(result.output).substr(0, path.size() + 1), path + '\0');
}

TEST(Json, Base64AsRfc4648Gives) {
    // The RFC 4648 test vectors cover zero, one and two bytes of padding. The last vector checks
    // bytes from 0x80 up and the '/' digit: FF FE 80 gives "//6A".
    const std::pair<const char*, const char*> vectors[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                           {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
                                                           {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x80", "//6A"}};
    for (const auto& [bytes, base64] : vectors) EXPECT_EQ(vantor::Base64(bytes), base64) << bytes;
}

// A file name in UTF-8 is written as that text; one that is not carries its exact bytes in
// file_bytes. Either way a shell gets the name back through jq.
TEST(Json, FileNamesGoBackToTheShell) {
    if (testing_support::ToolIsWindowsProgram()) GTEST_SKIP() << "file names of arbitrary bytes exist on POSIX systems only";
    // One name is valid UTF-8, with é and a snowman. The other holds a lone 0xE9, which is not
    // UTF-8.
    const std::string text = TemporaryPath(" caf\xc3\xa9 \xe2\x98\x83.exe");
    const std::string bytes = TemporaryPath(" caf\xe9.exe");
    for (const std::string& path : {text, bytes}) ASSERT_TRUE(WriteFile(path, PlainImage().Build()));
    // The bytes name ends in a 9-byte suffix. Its 0xE9 is shown as C3 A9 in the file member.
    const std::string shownBytes = bytes.substr(0, bytes.size() - 9) + " caf\xc3\xa9.exe";
    // For the UTF-8 name, "size" follows the file member directly; the 6 extra characters are
    // "\"size\"". No file_bytes member appears.
    EXPECT_EQ(RunJsonTool({text}).output.substr(0, FileMember(text).size() + 6), FileMember(text) + R"("size")");
    // A name that is not UTF-8 gets file_bytes right after file, the Base64 of the raw path. It is
    // the only lossless form, because the file member maps C3 A9 and a real 0xE9 to the same text.
    const std::string withBytes = FileMember(shownBytes) + R"("file_bytes":")" + vantor::Base64(bytes) + R"(",)";
    EXPECT_EQ(RunJsonTool({bytes}).output.substr(0, withBytes.size()), withBytes);

    const std::string list = TemporaryPath(".list");
    const std::string names = text + "\n" + bytes + "\n";
    ASSERT_TRUE(WriteFile(list, std::vector<uint8_t>(names.begin(), names.end())));
    // VANTOR_JSON_PROGRAM_COMMAND with "-" reads the names from the list file. RunProgram gives
    // that file to the shell command's standard input.
    const std::string program = std::string(VANTOR_JSON_PROGRAM_COMMAND) + " -";
    // Only the UTF-8 name has no file_bytes, so jq prints exactly its file member, which decodes
    // to the original name.
    EXPECT_EQ(RunProgram({"sh", "-c", program + " | jq -r 'select(.file_bytes == null) | .file'"}, list).output,
              text + "\n");
    // jq prints file_bytes only where present, and base64 -d ignores the line break jq adds. The
    // result is the raw name with nothing after it.
    EXPECT_EQ(RunProgram({"sh", "-c", program + " | jq -r '.file_bytes // empty' | base64 -d"}, list).output, bytes);
}

// --- standard input and the exit status ------------------------------------------------------

struct InputCase {
    // A label for failure messages.
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    // Each name here is looked up in the objects table, so the expected output is those one-file
    // outputs concatenated.
    std::vector<std::string> files;  // the objects expected, in order, by their file names
    // The expected exit status: 1 as soon as any file fails to load or any name is refused.
    int status;
    bool posixOnly = false;  // Windows reads standard input as text and takes no such name
};

// a and b are loadable images of different kinds. spaced has leading, doubled and trailing blanks
// in its name. missing never exists, so its object is a load error.
TEST(Json, NamesFromStandardInput) {
    const std::string a = WrittenImage(PlainImage().Build());
    const std::string b = WrittenImage(PlainImage(ImageBuilder::Kind::Pe32Plus).Build());
    const std::string spaced = TemporaryPath(" two  words .exe");
    ASSERT_TRUE(WriteFile(spaced, PlainImage().Build()));
    const std::string missing = TemporaryPath(".missing");
    // Cases worth tracing. With --null, two zero bytes make an empty name, which is skipped, and b
    // without a terminator still counts. A zero byte without -0 stops the run before its line: b's
    // object appears, but neither the following names nor the later argument a do. Binary data
    // contains zero bytes, so nothing is examined. "a\r" and "a\n" are other, nonexistent paths,
    // so they give load errors. A 100000-byte name is skipped, but a after it is still examined.
    const InputCase cases[] = {
        {"one name per line", {"-"}, a + "\n" + b + "\n", {a, b}, 0},
        {"the last line without a line break", {"-"}, a + "\n" + b, {a, b}, 0},
        {"empty lines name no file", {"-"}, "\n\n" + a + "\n\n\n" + b + "\n\n", {a, b}, 0},
        {"blanks belong to the name", {"-"}, spaced + "\n", {spaced}, 0},
        {"names separated by zero bytes, -0", {"-0", "-"}, a + std::string(1, '\0') + b + std::string(1, '\0'), {a, b}, 0},
        {"-0 and the last name without its zero byte", {"--null", "-"}, a + std::string(2, '\0') + b, {a, b}, 0},
        {"-0: a line break belongs to the name", {"-0", "-"}, a + "\n" + std::string(1, '\0'), {a + "\n"}, 1, true},
        {"a zero byte without -0 ends the run before its line", {"-", a}, b + "\n" + a + std::string(1, '\0') + b + "\n",
         {b}, 1},
        {"binary data without -0", {"-"}, std::string("MZ\x90\0\x03\0\0\0", 8) + "\n", {}, 1},
        {"a trailing carriage return belongs to the name", {"-"}, a + "\r\n", {a + "\r"}, 1, true},
        {"a name longer than any path is skipped", {"-"}, std::string(100000, 'x') + "\n" + a + "\n", {a}, 1},
        {"no names", {"-"}, "", {}, 0},
        {"- among the arguments, in its place", {b, "-", b}, a + "\n", {b, a, b}, 0},
        {"a file that does not load fails the run, not the files after it", {"-", a}, missing + "\n" + b + "\n",
         {missing, b, a}, 1},
        {"a file that does not load among the arguments", {missing, a}, "", {missing, a}, 1},
    };
    std::map<std::string, std::string> objects;
    // Every possible object is taken from one-file runs first. Each case then checks only the
    // order and choice of files, not the content again.
    for (const std::string& file : {a, b, spaced, missing}) objects[file] = RunJsonTool({file}).output;
    if (!testing_support::ToolIsWindowsProgram()) {
        // a followed by a line break or a carriage return only names a file on POSIX systems. On
        // Windows those cases are skipped, so their objects are not needed there.
        for (const std::string& file : {a + "\n", a + "\r"}) objects[file] = RunJsonTool({file}).output;
    }
    // If a and b gave the same object, a run that swapped or repeated them would still pass.
    ASSERT_NE(objects[a], objects[b]);
    for (const InputCase& c : cases) {
        if (c.posixOnly && testing_support::ToolIsWindowsProgram()) continue;
        const auto result = RunJsonTool(c.arguments, c.input);
        std::string expected;
        for (const std::string& file : c.files) expected += objects[file];
        EXPECT_EQ(result.output, expected) << c.name << "\n" << FirstDifference(result.output, expected);
        EXPECT_EQ(result.status, c.status) << c.name;
    }
}

// --- the front end in-process: usage and failed writes ---------------------------------------

struct InProcessRun {
    // The front end's exit status and everything written to its output and error streams.
    int status;
    std::string out;
    std::string err;
};

// rewind goes back to the start and clears the error flag, so the whole stream is read back from
// its first byte.
std::string ReadBack(std::FILE* file) {
    std::rewind(file);
    std::string text;
    for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
    return text;
}

// A stream holding `text`, read from its start.
std::FILE* StreamHolding(const std::string& text) {
    // The caller owns and closes the stream. Rewinding after the write lets the front end read it
    // from the start.
    std::FILE* stream = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    return stream;
}

// Runs the front end with `out` as its standard output and `in` as its standard input (each a
// temporary file when null, the input empty).
InProcessRun RunInProcess(std::vector<std::string> arguments, std::FILE* out = nullptr, std::FILE* in = nullptr) {
    // argv[0] is the program name, and the list ends with a null pointer that the count leaves
    // out. The c_str pointers stay valid because `arguments` is a by-value parameter that lives
    // until the call returns.
    std::vector<const char*> argv{"vantor-json"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // Without a caller's input, an empty temporary file reads end-of-file at once, so "-" yields
    // no names.
    std::FILE* empty = in != nullptr ? nullptr : std::tmpfile();
    std::FILE* err = std::tmpfile();
    // With a caller's output stream, such as /dev/full or a pipe, nothing is captured and out
    // stays "". Closing that stream is left to the caller.
    std::FILE* captured = out != nullptr ? nullptr : std::tmpfile();
    InProcessRun run;
    run.status = vantor::RunVantorJson(static_cast<int>(argv.size() - 1), argv.data(), in != nullptr ? in : empty,
                                       out != nullptr ? out : captured, err);
    if (captured != nullptr) {
        run.out = ReadBack(captured);
        std::fclose(captured);
    }
    run.err = ReadBack(err);
    std::fclose(err);
    if (empty != nullptr) std::fclose(empty);
    return run;
}

// The exact text expected on standard error after every complaint, and on standard output for
// --help.
const char kUsage[] =
    "Usage: vantor-json [OPTION]... FILE...\n"
    "Writes one JSON object per FILE, one per line, in the order given. A FILE of - reads\n"
    "file names from standard input, one per line.\n"
    "  -0, --null           names on standard input end with a zero byte, not a line break\n"
    "  -j, --jobs N         examine N files at a time (default: the number of processors)\n"
    "  --only QUESTIONS     answer only these questions, separated by commas:\n"
    "                       validation,entry_point,exports,imports,delay_imports,bound_imports,imphash,headers,sections,overlay,debug,"
    "certificates,signatures,rich_header,tls,load_config,relocations,exceptions,resources,hashes,dotnet,anomalies,mitigations\n"
    "  --archives           a FILE that is an archive (zip, 7z, rar, tar, cpio, ISO 9660, cab, ar,\n"
    "                       lha) gives one object per member, in the archive's order\n"
    "  --archive-depth N    open archives inside archives N deep, 0 to 3 (default: 1)\n"
    "  --password WORD      a password for encrypted zip members; may be repeated\n"
    "  --password-file F    the passwords of file F, one per line\n"
    "  --skip-non-images    leave out members that do not start with MZ\n"
    "  --progress           show a status line on standard error\n"
    "  --no-progress        never show it (default: show it when standard error is a terminal)\n"
    "  --                   every argument after it is a FILE\n"
    "  --help               show this text\n";

// Without files the usage is an error: it goes to standard error with status 1. When asked for
// with --help it goes to standard output with status 0.
TEST(JsonFrontEnd, UsageWithoutFilesOrOnRequest) {
    const auto none = RunInProcess({});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, kUsage);
    const auto help = RunInProcess({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, kUsage);
    EXPECT_EQ(help.err, "");
}

TEST(JsonFrontEnd, AWrongOptionIsOneLineAndTheUsage) {
    const std::string sample = SamplePath("sample32.dll");
    const std::string questions = "; the questions are validation,entry_point,exports,imports,delay_imports,bound_imports,"
                                  "imphash,headers,sections,overlay,debug,certificates,signatures,rich_header,tls,"
                                  "load_config,relocations,exceptions,resources,hashes,dotnet,anomalies,mitigations";
    // "--jobs2" is an unknown option, not a job count. "-jx" takes the attached text as the count,
    // and a trailing "-j" has the empty count ''. A trailing comma in --only makes an empty
    // question name, which is refused, although a wholly empty list asks no question.
    const struct {
        std::vector<std::string> arguments;
        std::string complaint;
    } cases[] = {
        {{"-x", sample}, "unknown option -x"},
        {{"--jobs2", sample}, "unknown option --jobs2"},
        {{"-j", "0", sample}, "the number of jobs must be from 1 to 1024, not '0'"},
        {{"--jobs=1025", sample}, "the number of jobs must be from 1 to 1024, not '1025'"},
        {{"-jx", sample}, "the number of jobs must be from 1 to 1024, not 'x'"},
        {{sample, "-j"}, "the number of jobs must be from 1 to 1024, not ''"},
        {{"--only", "exports,strings", sample}, "no question is called 'strings'" + questions},
        {{"--only", "exports,", sample}, "no question is called ''" + questions},
    };
    for (const auto& c : cases) {
        const auto run = RunInProcess(c.arguments);
        EXPECT_EQ(run.status, 1) << c.complaint;
        EXPECT_EQ(run.out, "") << c.complaint;
        // Nothing reaches standard output. The complaint, prefixed with the program name, comes
        // before the full usage.
        EXPECT_EQ(run.err, "vantor-json: " + c.complaint + "\n" + kUsage);
    }
}

// A name list that cannot be used says why on standard error and fails the run; a read error
// stops it with the system's reason, and the name it cut short is not examined.
TEST(JsonFrontEnd, ProblemsOfANameListAreReported) {
    const std::string sample = SamplePath("sample32.dll");
    // One correct object for the sample, used to count how many names were examined in each case.
    const std::string object = RunInProcess({sample}).out;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string out;
        std::string err;
    } cases[] = {
        {"a zero byte", {"-"}, sample + "\ny" + std::string(1, '\0') + "\n", object,
         "vantor-json: standard input holds a zero byte, in line 2: names separated by zero bytes need -0\n"},
        {"a name too long", {"-"}, sample + "\n" + std::string(5000, 'x') + "\n" + sample, object + object,
         "vantor-json: the name in line 2 of standard input is longer than 4095 bytes, the longest path the system "
         "accepts: skipped\n"},
        {"a name too long, -0", {"-0", "-"}, std::string(1, '\0') + std::string(4096, 'x'), "",
         "vantor-json: name 2 of standard input is longer than 4095 bytes, the longest path the system "
         "accepts: skipped\n"},
    };
    for (const auto& c : cases) {
        std::FILE* in = StreamHolding(c.input);
        const auto run = RunInProcess(c.arguments, nullptr, in);
        std::fclose(in);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, c.out) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
    }
}

// Input that fails with EIO after part of a name.
ssize_t ReadPartOfANameThenFail(void* cookie, char* buffer, size_t size) {
    // A read callback for fopencookie. It hands out the rest of the string in chunks of at most
    // `size` bytes. Once the string is empty it returns -1 with errno EIO instead of 0, so the
    // stream sees an error and not end of file.
    auto* left = static_cast<std::string*>(cookie);
    if (left->empty()) {
        errno = EIO;
        return -1;
    }
    const size_t count = std::min(size, left->size());
    std::memcpy(buffer, left->data(), count);
    left->erase(0, count);
    return static_cast<ssize_t>(count);
}

TEST(JsonFrontEnd, AReadErrorInTheMiddleOfANameStopsTheRun) {
    const std::string sample = SamplePath("sample32.dll");
    std::string input = sample + "\n" + sample;  // the second name without its line break
    // The GNU fopencookie gives a read-only stream with this read callback and no write, seek or
    // close callbacks. The string must outlive the stream.
    std::FILE* in = fopencookie(&input, "r", {ReadPartOfANameThenFail, nullptr, nullptr, nullptr});
    ASSERT_NE(in, nullptr);
    // The file after the list is not examined either.
    const auto run = RunInProcess({"-", sample}, nullptr, in);
    std::fclose(in);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, RunInProcess({sample}).out);
    EXPECT_EQ(run.err, "vantor-json: error reading standard input: Input/output error\n");
}

// Files enough to keep every worker busy when the output fails.
std::vector<std::string> ManyFiles(int copies = 12) {
    // Two paths per copy, 24 by default, enough that several are being examined when the first
    // write fails.
    std::vector<std::string> files;
    for (int copy = 0; copy < copies; ++copy) {
        files.push_back(SamplePath("sample32.dll"));
        files.push_back(SamplePath("sample64.exe"));
    }
    return files;
}

// The options come first, then the files in order.
std::vector<std::string> WithOptions(std::vector<std::string> options, const std::vector<std::string>& files) {
    options.insert(options.end(), files.begin(), files.end());
    return options;
}

// The run stops at the first failed write: one complaint, however many files are left and
// however many workers are under way.
TEST(JsonFrontEnd, AFailedWriteIsExitStatusOneWithOneLine) {
    // Each run uses one worker, then four. Every write to /dev/full fails with ENOSPC, but
    // standard error must hold exactly one line, so the remaining files and busy workers add
    // nothing.
    for (const char* jobs : {"1", "4"}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        const auto run = RunInProcess(WithOptions({"-j", jobs}, ManyFiles()), full);
        std::fclose(full);
        EXPECT_EQ(run.status, 1) << jobs;
        EXPECT_EQ(run.err, "vantor-json: error writing standard output: No space left on device\n") << jobs;
    }
}

// A reader that goes away ends the run quietly (with SIGPIPE ignored, as a caller may leave it).
TEST(JsonFrontEnd, AClosedPipeEndsTheRunQuietly) {
    // The read end is closed before the run, so every write fails with EPIPE.
    for (const char* jobs : {"1", "4"}) {
        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        ::close(ends[0]);
        std::FILE* pipe = ::fdopen(ends[1], "w");
        ASSERT_NE(pipe, nullptr);
        // SIGPIPE is ignored so that the failed write returns an error instead of killing the test
        // process. The previous handler is put back before any expectation is checked.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        const auto run = RunInProcess(WithOptions({"-j", jobs}, ManyFiles()), pipe);
        std::signal(SIGPIPE, previous);
        std::fclose(pipe);
        // Status 1 and an empty standard error: a reader that has gone away is not reported,
        // unlike a full device.
        EXPECT_EQ(run.status, 1) << jobs;
        EXPECT_EQ(run.err, "") << jobs;
    }
}

// The program itself, killed by SIGPIPE as a filter is, or ending with status 1: never a hang,
// never a word on standard error.
TEST(JsonFrontEnd, AReaderThatGoesAwayWhileWorkersRun) {
    // Objects enough to fill the pipe: the program cannot finish before the reader goes.
    std::string files;
    // 200 files produce far more than a pipe holds.
    for (const std::string& file : ManyFiles(100)) files += " " + file;
    const std::string status = TemporaryPath(".status");
    const std::string errors = TemporaryPath(".err");
    // The subshell runs the program with four workers, sends its standard error to one file and
    // its status to another. head -c 1 reads one byte and exits, which closes the pipe. cat then
    // prints the status and the errors together.
    const auto run = RunProgram({"sh", "-c",
                                 "(" + std::string(VANTOR_JSON_PROGRAM_COMMAND) + " -j 4" + files + " 2>" + errors +
                                     "; echo $? >" + status + ") | head -c 1 >/dev/null; cat " + status + " " + errors});
    // 141 is 128 plus SIGPIPE's 13, the shell's status for a process killed by that signal.
    // Because the whole output must be exactly one of these lines, the errors file must be empty.
    EXPECT_TRUE(run.output == "141\n" || run.output == "1\n") << run.output;
}

// --- several files at a time -----------------------------------------------------------------

// Whatever the number of workers, the objects come out whole, in the order of the names.
TEST(Json, WorkersKeepTheOrderOfTheNames) {
    // Five copies of four kinds give 20 names. Each copy gets its own missing path, so failures
    // are spread among loadable files of both kinds.
    std::vector<std::string> files;
    for (int copy = 0; copy < 5; ++copy) {
        files.push_back(SamplePath("sample32.dll"));
        files.push_back(TemporaryPath(".missing"));
        files.push_back(WrittenImage(PlainImage(ImageBuilder::Kind::Pe32Plus).Build()));
        files.push_back(SamplePath("sample64.exe"));
    }
    std::string expected;
    // The expected text comes from one-file runs joined in name order, so any reordering or
    // interleaving between workers shows as a difference.
    for (const std::string& file : files) expected += RunJsonTool({file}).output;
    std::string list;
    for (const std::string& file : files) list += file + "\n";
    for (const char* jobs : {"1", "2", "3", "8"}) {
        const auto fromArguments = RunJsonTool(WithOptions({"-j", jobs}, files));
        EXPECT_EQ(fromArguments.output, expected) << jobs << "\n" << FirstDifference(fromArguments.output, expected);
        // The missing paths make every such run fail with status 1. The list runs are compared by
        // output only.
        EXPECT_EQ(fromArguments.status, 1);
        const auto fromList = RunJsonTool({std::string("--jobs=") + jobs, "-"}, list);
        EXPECT_EQ(fromList.output, expected) << jobs << "\n" << FirstDifference(fromList.output, expected);
    }
    // More workers than files.
    const auto two = RunJsonTool({"-j", "16", SamplePath("sample64.exe"), SamplePath("sample32.dll")});
    EXPECT_EQ(two.output, Sample64Object() + Sample32Object());
    EXPECT_EQ(two.status, 0);
}

// --- the questions asked ---------------------------------------------------------------------

TEST(Json, OnlyTheQuestionsAsked) {
    // The file, size and kind members appear whatever is asked, so every expected line starts with
    // them.
    const std::string sample = SamplePath("sample64.exe");
    const std::string start = FileMember(sample) + R"("size":3584,"kind":"PE32+")";
    const struct {
        const char* list;
        std::string members;
    } cases[] = {
        {"exports", R"(,"exports":{"error":"File has no export directory","code":"absent"}})"},
        // The object keeps its own order, whatever the order of the list.
        {"entry_point,validation", R"(,"validation":{"valid":true},"entry_point":{"rva":4112,"file_offset":1040}})"},
        {"imports,imports", R"(,"imports":{"size":120,"rva":8192,"file_offset":1536,)" + kSampleImports + "}}"},
        // An empty list asks no question.
        {"", "}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunJsonTool({"--only", c.list, sample}).output, start + c.members + "\n") << c.list;
        // The attached "--only=" form must give the same line as the separate argument.
        EXPECT_EQ(RunJsonTool({std::string("--only=") + c.list, sample}).output, start + c.members + "\n") << c.list;
    }
    // A file that does not load says so, whatever was asked.
    const std::string missing = TemporaryPath(".missing");
    // A load error wins over --only: the object is the same as without the option.
    EXPECT_EQ(RunJsonTool({"--only", "exports", missing}).output, RunJsonTool({missing}).output);
}

// --- the status line -------------------------------------------------------------------------

TEST(JsonProgress, TheStatusLineText) {
    // Traced: 12 files in 2.0 seconds gives 6.0 files/s, shown with the total 40 because the third
    // argument is true. With false the total is left out, and 0.0 seconds gives 0.0 files/s, not a
    // division by zero.
    EXPECT_EQ(vantor::ProgressLine::Text(12, 40, true, 2.0, 1), "vantor-json: 12/40 files, 6.0 files/s, 1 failed");
    EXPECT_EQ(vantor::ProgressLine::Text(7, 0, false, 0.0, 0), "vantor-json: 7 files, 0.0 files/s, 0 failed");
}

// Forced on, the line is drawn at once and erased at the end: a carriage return, blanks over
// its longest length, a carriage return; no line break. Otherwise nothing is written.
TEST(JsonProgress, ForcedOnItIsDrawnAndErased) {
    // --progress draws the line even though standard error is a temporary file and not a terminal.
    const auto shown = RunInProcess({"--progress", SamplePath("sample32.dll"), SamplePath("sample64.exe")});
    const std::string first = "\rvantor-json: 0/2 files, 0.0 files/s, 0 failed";
    ASSERT_EQ(shown.err.substr(0, first.size()), first) << shown.err;
    EXPECT_EQ(shown.err.find('\n'), std::string::npos);
    // The search starts at the next-to-last character, so the final '\r' is passed over and the
    // '\r' found is the one before the blanks.
    const size_t erased = shown.err.rfind('\r', shown.err.size() - 2);
    ASSERT_NE(erased, std::string::npos);
    // The blanks cover at least the first line without its leading '\r'. A shorter erase would
    // leave characters of the longest line on screen.
    EXPECT_GE(shown.err.size() - erased - 2, first.size() - 1);
    EXPECT_EQ(shown.err.substr(erased), "\r" + std::string(shown.err.size() - erased - 2, ' ') + "\r");
    EXPECT_EQ(shown.status, 0);
    // --no-progress given after --progress leaves standard error empty.
    EXPECT_EQ(RunInProcess({"--progress", "--no-progress", SamplePath("sample32.dll")}).err, "");
}

// On a terminal the line is shown unasked, with the reasons a list fails erased from it first;
// --no-progress keeps standard error quiet there.
TEST(JsonProgress, OnATerminal) {
    // progress_on_a_terminal.py runs the program on a pseudo-terminal and prints "ok" when its
    // checks hold. Any other output is shown by the expectation.
    if (testing_support::ToolIsWindowsProgram()) GTEST_SKIP() << "a pseudo-terminal is a POSIX device";
    const auto run = RunProgram({"python3", std::string(VANTOR_TESTS_DIR) + "/app/progress_on_a_terminal.py",
                                 VANTOR_JSON_PROGRAM_COMMAND, SamplePath("sample32.dll")});
    EXPECT_EQ(run.output, "ok\n");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
