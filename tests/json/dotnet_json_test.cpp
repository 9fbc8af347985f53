// SPDX-License-Identifier: Apache-2.0
// vantor-json's dotnet member on crafted assemblies: one table, each case an assembly (sound, or
// broken in one way) and the member it must give, compared whole; and the caps on the lists.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/dotnet_builder.h"
#include "builder/image_builder.h"
#include "pe/dotnet.h"
#include "tests/support/load_image.h"
#include "tests/support/run_tool.h"

namespace {

using namespace vantor::builder;
using vantor::IMAGE_COR20_HEADER;
using testing_support::FirstDifference;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;

// The CLR header sits at this RVA, and the metadata follows it directly. That is why the member's
// metadata RVA is 8264 (0x2000 + 72).
constexpr uint32_t kAssemblyRva = 0x2000;
constexpr uint32_t kAssemblyFileOffset = 0x600;  // right after the code section's raw data
// The metadata root starts right after the 72-byte CLR header: 0x600 + 72 = 1,608. This is the
// file_offset every expected metadata part shows.
constexpr uint32_t kMetadataFileOffset = kAssemblyFileOffset + 72;

// The tables the cases fill, by number.
constexpr uint8_t kModule = 0x00, kTypeDef = 0x02, kModuleRef = 0x1A, kAssembly = 0x20, kAssemblyRef = 0x23,
                  kManifestResource = 0x28;

// The ECMA key, which the framework's own assemblies carry, and its well-known token.
const std::vector<uint8_t> kEcmaKey = {0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
// The reference rows store these eight bytes, and the member shows them as the hex text
// b77a5c561934e089. The reference that carries the whole key gets the same text beside its key.
const std::vector<uint8_t> kEcmaToken = {0xB7, 0x7A, 0x5C, 0x56, 0x19, 0x34, 0xE0, 0x89};
// An MVID as stored: Data1, Data2 and Data3 little-endian, then Data4's eight bytes.
const std::vector<uint8_t> kMvid = {0x67, 0x45, 0x23, 0x01, 0xAB, 0x89, 0xEF, 0xCD,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};

// The image has one code section, and its entry point 0x1010 lies inside it. The
// native-entry-point case reuses the same address, which shows as entry_point_rva 4112.
ImageBuilder PlainImage() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    image.EditOptionalHeader([](auto& header) { header.AddressOfEntryPoint = 0x1010; });
    return image;
}

// A library as a compiler writes one: its module and the <Module> type, the assembly with the
// ECMA key, a reference by token and one by whole key (with a culture), a native library it calls
// and two resources, one embedded and public, one private in the second referenced assembly.
MetadataBuilder Library(bool wide = false, bool withAssembly = true) {
    // The metadata is built row by row. Each name, GUID and blob is added to its heap as the row
    // that points at it is written, so the heap offsets follow the order of these calls.
    MetadataBuilder metadata;
    // Setting all three heap-size bits makes every #Strings, #GUID and #Blob index 4 bytes wide.
    // The member then reports heap_sizes 7 and lists those three heaps as wide.
    if (wide) metadata.heapSizes = 0x07;
    // Writes a heap index 2 or 4 bytes wide to suit `wide`, and returns the row so that writes can
    // be chained.
    const auto heap = [&](RowBytes& row, uint32_t index) -> RowBytes& { return row.Index(index, wide); };
    RowBytes module;
    // With narrow heaps the Module row is 10 bytes: the leading 16-bit zero and four 2-byte
    // indexes. That is the size the row offsets below count on.
    module.U16(0);
    heap(module, metadata.String("Sample.dll"));
    heap(module, metadata.Guid(kMvid));
    // Two more zero indexes close the Module row after the MVID.
    heap(heap(module, 0), 0);
    metadata.AddRow(kModule, module);
    RowBytes type;
    type.U32(0);
    heap(type, metadata.String("<Module>"));
    heap(type, 0).U16(0).U16(1).U16(1);  // no namespace, no base type, its fields and methods from 1
    metadata.AddRow(kTypeDef, type);
    RowBytes native;
    heap(native, metadata.String("libc"));
    metadata.AddRow(kModuleRef, native);
    RowBytes assembly;
    assembly.U32(0x8004).U16(1).U16(2).U16(3).U16(4).U32(1);
    heap(assembly, metadata.Blob(kEcmaKey));
    heap(assembly, metadata.String("Sample"));
    heap(assembly, 0);
    // Without the row, its name and key still go into the heaps. So #Strings stays 92 bytes and
    // #Blob 44, and only the table stream shrinks, from 160 to 136 bytes.
    if (withAssembly) metadata.AddRow(kAssembly, assembly);
    RowBytes byToken;
    byToken.U16(4).U16(0).U16(0).U16(0).U32(0);
    heap(byToken, metadata.Blob(kEcmaToken));
    heap(byToken, metadata.String("mscorlib"));
    heap(heap(byToken, 0), 0);
    metadata.AddRow(kAssemblyRef, byToken);
    RowBytes byKey;
    // Version 1.0.65535.7 with flags 1 and the whole key. 65535 checks that a full 16-bit part
    // prints unchanged.
    byKey.U16(1).U16(0).U16(65535).U16(7).U32(1);
    heap(byKey, metadata.Blob(kEcmaKey));
    heap(byKey, metadata.String("Helper"));
    heap(byKey, metadata.String("de-DE"));
    heap(byKey, 0);
    metadata.AddRow(kAssemblyRef, byKey);
    RowBytes embedded;
    // Offset 0, flags 1 (public) and a zero Implementation, so the member shows no implementation
    // for this resource.
    embedded.U32(0).U32(1);
    heap(embedded, metadata.String("Sample.Strings.resources")).U16(0);
    metadata.AddRow(kManifestResource, embedded);
    RowBytes elsewhere;
    // Offset 16 and flags 2, which the member shows as private.
    elsewhere.U32(16).U32(2);
    heap(elsewhere, metadata.String("Shared.png")).U16(2 << 2 | 1);  // Implementation: AssemblyRef 2
    metadata.AddRow(kManifestResource, elsewhere);
    return metadata;
}

// `edit` may change any CLR header field before the assembly is placed, for the cases that break
// or retarget the header.
std::vector<uint8_t> AssemblyImage(const std::vector<uint8_t>& metadata,
                                   const std::function<void(IMAGE_COR20_HEADER&)>& edit = nullptr) {
    ImageBuilder image = PlainImage();
    PlaceAssembly(image, kAssemblyRva, kAssemblyFileOffset, metadata, edit);
    return image.Build();
}

// The dotnet member of vantor-json's object for the image, as its text, or "" when there is none.
std::string DotnetMember(const std::vector<uint8_t>& image) {
    // Each call writes its own temporary file and runs vantor-json limited to the dotnet member.
    const std::string path = TemporaryPath();
    EXPECT_TRUE(testing_support::WriteImage(path, image));
    const auto result = RunJsonTool({"--only", "dotnet", path});
    EXPECT_EQ(result.status, 0);
    // ordered_json keeps the tool's key order, so `dump` can be compared as text with the expected
    // member, order included.
    const auto object = nlohmann::ordered_json::parse(result.output);
    return object.contains("dotnet") ? object["dotnet"].dump() : "";
}

// The library's metadata: the root at file offset 0x648 (1,608), its table stream at offset 108.
constexpr uint32_t kTableStreamFileOffset = kMetadataFileOffset + 108;
// In the table stream: 24 bytes and six row counts, then Module (10 bytes), TypeDef (14),
// ModuleRef (2), Assembly (22), two AssemblyRefs (20 each) and two ManifestResources (12 each).
constexpr uint32_t kAssemblyRowOffset = 48 + 10 + 14 + 2;
// The row counts take 24 + 6 × 4 = 48 bytes, so the Assembly row starts at 74. The second resource
// starts at 74 + 22 + 40 + 12 = 148.
constexpr uint32_t kSecondResourceRowOffset = kAssemblyRowOffset + 22 + 40 + 12;

// The parts of the library's member, by name, in the member's order.
using Parts = std::vector<std::pair<std::string, std::string>>;

// 8264 is 0x2000 + 72, the metadata right after the header. The default flags are the ILONLY image
// with a zero entry token.
std::string ClrHeaderJson(uint32_t metadataSize, const std::string& flags = R"("flags":1,"flag_names":["COMIMAGE_FLAGS_ILONLY"],"entry_point_token":0)") {
    return R"({"size":72,"runtime_version":{"major":2,"minor":5},)" + flags + R"(,"metadata":{"rva":8264,"size":)" +
           std::to_string(metadataSize) +
           R"(},"resources":{"rva":0,"size":0},"strong_name_signature":{"rva":0,"size":0},)"
           R"("code_manager_table":{"rva":0,"size":0},"vtable_fixups":{"rva":0,"size":0},)"
           R"("export_address_table_jumps":{"rva":0,"size":0},"managed_native_header":{"rva":0,"size":0}})";
}

// Each stream follows the one before it: 108 + 160 = 268, 268 + 92 = 360, and so on up to 380 + 44
// = 424. That total is the metadata size LibraryJson assumes.
std::string Streams(const std::string& tableStream = "#~") {
    return R"({"name":")" + tableStream +
           R"(","offset":108,"size":160},{"name":"#Strings","offset":268,"size":92},{"name":"#US","offset":360,"size":4},)"
           R"({"name":"#GUID","offset":364,"size":16},{"name":"#Blob","offset":380,"size":44})";
}

std::string MetadataJson(const std::string& streams) {
    // The version string and the root's versions are fixed by the builder for every case, so only
    // the streams vary.
    return R"({"file_offset":1608,"major_version":1,"minor_version":1,"version":"v4.0.30319","streams":[)" + streams + "]}";
}

// Only the six tables that Library fills appear; a table with no rows is not listed.
const char kRowCounts[] = R"("row_counts":{"Module":1,"TypeDef":1,"ModuleRef":1,"Assembly":1,"AssemblyRef":2,"ManifestResource":2})";

// The default stream name and row counts are the plain library's. Cases pass "#-", "#x" or edited
// counts.
std::string TablesJson(const std::string& stream = "#~", const std::string& rowCounts = kRowCounts) {
    return R"({"stream":")" + stream + R"(","major_version":2,"minor_version":0,"heap_sizes":0,"wide_heaps":[],)" + rowCounts + "}";
}

const char kAssemblyJson[] =
    R"({"name":"Sample","version":"1.2.3.4","culture":"","flags":1,"hash_algorithm":32772,)"
    R"("public_key":"00000000000000000400000000000000","public_key_token":"b77a5c561934e089"})";
// The MVID bytes read back as Data1 0x01234567 (stored 67 45 23 01), Data2 0x89AB and Data3
// 0xCDEF, then Data4 in stored order.
const char kModuleJson[] = R"({"name":"Sample.dll","mvid":"01234567-89AB-CDEF-0123-456789ABCDEF"})";
const char kAssemblyRefsJson[] =
    R"({"entries":[{"name":"mscorlib","version":"4.0.0.0","culture":"","flags":0,"public_key_token":"b77a5c561934e089"},)"
    R"({"name":"Helper","version":"1.0.65535.7","culture":"de-DE","flags":1,)"
    R"("public_key":"00000000000000000400000000000000","public_key_token":"b77a5c561934e089"}]})";
const char kModuleRefsJson[] = R"({"entries":[{"name":"libc"}]})";
const char kFirstResource[] = R"({"name":"Sample.Strings.resources","offset":0,"flags":1,"visibility":"public"})";
const char kResourcesJson[] =
    R"({"entries":[{"name":"Sample.Strings.resources","offset":0,"flags":1,"visibility":"public"},)"
    R"({"name":"Shared.png","offset":16,"flags":2,"visibility":"private","implementation":{"table":"AssemblyRef","row":2}}]})";

// The library's member with some parts replaced; a part replaced by "" is left out.
std::string LibraryJson(const Parts& replaced = {}, uint32_t metadataSize = 424) {
    // The parts in the order the tool writes them. The comparison is textual, so this order has to
    // match the output.
    Parts parts = {{"clr_header", ClrHeaderJson(metadataSize)},
                   {"metadata", MetadataJson(Streams())},
                   {"tables", TablesJson()},
                   {"assembly", kAssemblyJson},
                   {"module", kModuleJson},
                   {"assembly_refs", kAssemblyRefsJson},
                   {"module_refs", kModuleRefsJson},
                   {"manifest_resources", kResourcesJson}};
    // A replacement whose name matches no part changes nothing. When a name is given twice, the
    // later text wins.
    for (const auto& [name, text] : replaced) {
        for (auto& part : parts) {
            if (part.first == name) part.second = text;
        }
    }
    std::string member;
    // Parts replaced by "" are skipped. A comma goes only between parts that are kept.
    for (const auto& [name, text] : parts) {
        if (!text.empty()) member += (member.empty() ? "" : ",") + nlohmann::json(name).dump() + ":" + text;
    }
    return "{" + member + "}";
}

// The parts after `first` left out: they need the part that failed.
Parts WithoutPartsAfter(const std::string& first, Parts replaced) {
    // The same order as LibraryJson's parts. A name missing here would never be left out.
    const char* order[] = {"clr_header", "metadata", "tables", "assembly", "module", "assembly_refs", "module_refs",
                           "manifest_resources"};
    bool after = false;
    for (const char* name : order) {
        // `after` is set only once the loop has passed `first`, so `first` itself is kept. For
        // "tables", the parts from assembly to manifest_resources become "".
        if (after) replaced.push_back({name, ""});
        after = after || first == name;
    }
    return replaced;
}

// The shape of a failed part: the message, escaped as a JSON string, and its code word.
std::string Error(const std::string& message, const std::string& code) {
    return R"({"error":)" + nlohmann::json(message).dump() + R"(,"code":")" + code + R"("})";
}

struct AssemblyCase {
    const char* name;
    std::vector<uint8_t> image;
    std::string dotnet;  // the member's whole text
};

// The library's image with its metadata built from edited streams.
template <typename Edit>
std::vector<uint8_t> LibraryImage(Edit editStreams, const MetadataBuilder& metadata = Library()) {
    // The streams are copied from the builder, edited, and built into metadata, so a case can
    // rename or resize a stream without touching the tables or heaps.
    std::vector<StreamEntry> streams = metadata.Streams();
    editStreams(streams);
    return AssemblyImage(metadata.Build(streams));
}

// The library's image with bytes placed over it at an offset of its table stream.
std::vector<uint8_t> PatchedLibrary(uint32_t tableStreamOffset, uint16_t value) {
    // The patch is written after the assembly is placed, so it overwrites the built row bytes. Its
    // offset counts from the table stream's start at file offset 1,608 + 108 = 1,716.
    ImageBuilder image = PlainImage();
    PlaceAssembly(image, kAssemblyRva, kAssemblyFileOffset, Library().Build());
    image.PlaceU16(kTableStreamFileOffset + tableStreamOffset, value);
    return image.Build();
}

std::vector<AssemblyCase> AssemblyCases() {
    std::vector<AssemblyCase> cases;
    // With #Strings missing, every part that reads a name fails with this same text.
    const std::string stringsMissing = Error("The metadata has no #Strings stream", "malformed");
    cases.push_back({"a library", AssemblyImage(Library().Build()), LibraryJson()});
    // With 4-byte heap indexes the table stream grows from 160 to 200 bytes. Every later stream
    // shifts by 40, and the metadata grows from 424 to 464.
    cases.push_back({"a library with 4-byte heap indexes", AssemblyImage(Library(true).Build()),
                     LibraryJson({{"clr_header", ClrHeaderJson(464)},
                                  {"metadata", MetadataJson(R"({"name":"#~","offset":108,"size":200},{"name":"#Strings","offset":308,"size":92},)"
                                                            R"({"name":"#US","offset":400,"size":4},{"name":"#GUID","offset":404,"size":16},)"
                                                            R"({"name":"#Blob","offset":420,"size":44})")},
                                  {"tables", R"({"stream":"#~","major_version":2,"minor_version":0,"heap_sizes":7,)"
                                             R"("wide_heaps":["#Strings","#GUID","#Blob"],)" + std::string(kRowCounts) + "}"}},
                                 464)});
    // Adding flag 0x10 to ILONLY gives 17. The header's token field is then read as an RVA, so the
    // member shows entry_point_rva 4112 (0x1010) instead of entry_point_token.
    cases.push_back({"a program with a native entry point",
                     AssemblyImage(Library().Build(), [](IMAGE_COR20_HEADER& header) {
                         header.Flags |= 0x10;
                         header.EntryPointTokenOrRva = 0x1010;
                     }),
                     LibraryJson({{"clr_header", ClrHeaderJson(424, R"("flags":17,"flag_names":["COMIMAGE_FLAGS_ILONLY",)"
                                                                    R"("COMIMAGE_FLAGS_NATIVE_ENTRYPOINT"],"entry_point_rva":4112)")}})});
    // Leaving out the 22-byte row and its count shrinks the table stream by 24, and the metadata
    // from 424 to 400.
    cases.push_back({"a module without an Assembly row", AssemblyImage(Library(false, false).Build()),
                     LibraryJson({{"clr_header", ClrHeaderJson(400)},
                                  {"metadata", MetadataJson(R"({"name":"#~","offset":108,"size":136},{"name":"#Strings","offset":244,"size":92},)"
                                                            R"({"name":"#US","offset":336,"size":4},{"name":"#GUID","offset":340,"size":16},)"
                                                            R"({"name":"#Blob","offset":356,"size":44})")},
                                  {"tables", TablesJson("#~", R"("row_counts":{"Module":1,"TypeDef":1,"ModuleRef":1,"AssemblyRef":2,"ManifestResource":2})")},
                                  {"assembly", Error("The metadata has no Assembly row", "absent")}},
                                 400)});
    {
        ImageBuilder image = PlainImage();
        PlaceAssembly(image, kAssemblyRva, kAssemblyFileOffset, Library().Build());
        // Data directory 14 is the CLR header's entry. An RVA in no section maps to the same file
        // offset, so 72 bytes at 0x9000 pass the file's end.
        image.SetDataDirectory(14, 0x9000, 72);  // in no section: its own offset, past the end
        cases.push_back({"a CLR header outside the file", image.Build(),
                         R"({"clr_header":)" +
                             Error("The CLR header (72 bytes at file offset 0x9000) passes the end of the file", "outside_file") + "}"});
    }
    {
        MetadataBuilder metadata = Library();
        // A wrong signature fails the metadata part. Every part after it needs the root, so those
        // parts are left out.
        metadata.signature = 0x12345678;
        cases.push_back({"a metadata root without its signature", AssemblyImage(metadata.Build()),
                         LibraryJson(WithoutPartsAfter("metadata", {{"metadata", Error("The metadata root has the signature 0x12345678 where 0x424A5342 (BSJB) belongs", "malformed")}}))});
    }
    {
        // A second, complete root in the code section, of another assembly: never read.
        MetadataBuilder impostor;
        // A complete root of another assembly, placed at file offset 0x400, well before the real
        // root at 1,608. The expected member is the plain library's, so the root is found only
        // through the header's metadata RVA.
        impostor.AddRow(kModule, RowBytes().U16(0).U16(impostor.String("Impostor.dll")).U16(0).U16(0).U16(0));
        ImageBuilder image = PlainImage();
        PlaceAssembly(image, kAssemblyRva, kAssemblyFileOffset, Library().Build());
        image.Place(0x400, impostor.Build());
        cases.push_back({"a second metadata root before the CLR header's", image.Build(), LibraryJson()});
    }
    {
        ImageBuilder image = PlainImage();
        PlaceAssembly(image, kAssemblyRva, kAssemblyFileOffset, Library().Build());
        // The file ends 100 bytes into the metadata, while the last stream header starts at offset
        // 92. The table stream at 0x6B4 (1,608 + 108) lies wholly past the end too, so the parts
        // after tables are left out.
        image.fileSize = kMetadataFileOffset + 100;  // inside the last stream header
        cases.push_back({"a file that ends inside the stream headers", image.Build(),
                         LibraryJson(WithoutPartsAfter("tables", {
                             {"metadata", MetadataJson(R"({"name":"#~","offset":108,"size":160},{"name":"#Strings","offset":268,"size":92},)"
                                                       R"({"name":"#US","offset":360,"size":4},{"name":"#GUID","offset":364,"size":16},)" +
                                                       Error("Stream header at offset 92 of the metadata passes the end of the file", "outside_file"))},
                             {"tables", Error("The table stream's header (160 bytes at file offset 0x6B4) passes the end of the file", "outside_file")}}))});
    }
    {
        MetadataBuilder metadata = Library();
        // Six headers are declared but five written, and the header says the metadata is 108
        // bytes. The sixth header would start at offset 108, exactly at the end. The #~ stream
        // also begins there, so it passes the end.
        metadata.streamCount = 6;
        cases.push_back({"a stream header list that runs past the root",
                         AssemblyImage(metadata.Build(), [](IMAGE_COR20_HEADER& header) { header.MetaData.Size = 108; }),
                         LibraryJson(WithoutPartsAfter("tables", {
                             {"clr_header", ClrHeaderJson(108)},
                             {"metadata", MetadataJson(Streams() + "," + Error("Stream header at offset 108 of the metadata runs past its end (108 bytes)", "malformed"))},
                             {"tables", Error("The #~ stream (160 bytes at offset 108) passes the end of the metadata (108 bytes)", "malformed")}}))});
    }
    // A 35-byte name replaces "#Blob". Its padded header is 28 bytes longer, so every stream moves
    // by 28 (108 to 136) and the metadata grows to 452. Only the parts that read blobs fail.
    cases.push_back({"a stream name longer than the format allows",
                     LibraryImage([](std::vector<StreamEntry>& streams) { streams[4].name = "#Blob" + std::string(30, 'x'); }),
                     LibraryJson({{"clr_header", ClrHeaderJson(452)},
                                  {"metadata", MetadataJson(R"({"name":"#~","offset":136,"size":160},{"name":"#Strings","offset":296,"size":92},)"
                                                            R"({"name":"#US","offset":388,"size":4},{"name":"#GUID","offset":392,"size":16},)" +
                                                            Error("Stream header 4 at offset 92 of the metadata has a name of more than 31 bytes", "malformed"))},
                                  {"assembly", Error("The metadata has no #Blob stream", "malformed")},
                                  {"assembly_refs", R"({"entries":[)" + Error("The metadata has no #Blob stream", "malformed") + "," +
                                                        Error("The metadata has no #Blob stream", "malformed") + "]}"}},
                                 452)});
    // Stream names are compared exactly, so "#strings" does not count as #Strings. Every part that
    // reads a name fails; the module part fails although its MVID could still be read.
    cases.push_back({"a heap under a wrong name", LibraryImage([](std::vector<StreamEntry>& streams) { streams[1].name = "#strings"; }),
                     LibraryJson({{"metadata", MetadataJson(Streams().replace(Streams().find("#Strings"), 8, "#strings"))},
                                  {"assembly", stringsMissing},
                                  {"module", stringsMissing},
                                  {"assembly_refs", R"({"entries":[)" + stringsMissing + "," + stringsMissing + "]}"},
                                  {"module_refs", R"({"entries":[)" + stringsMissing + "]}"},
                                  {"manifest_resources", R"({"entries":[)" + stringsMissing + "," + stringsMissing + "]}"}})});
    // The uncompressed table stream is read like "#~", and the member names the stream it used.
    cases.push_back({"an uncompressed table stream (#-)",
                     LibraryImage([](std::vector<StreamEntry>& streams) { streams[0].name = "#-"; }),
                     LibraryJson({{"metadata", MetadataJson(Streams("#-"))}, {"tables", TablesJson("#-")}})});
    // With neither table stream present, nothing after the tables part can be read.
    cases.push_back({"no table stream", LibraryImage([](std::vector<StreamEntry>& streams) { streams[0].name = "#x"; }),
                     LibraryJson(WithoutPartsAfter("tables", {{"metadata", MetadataJson(Streams("#x"))},
                                                              {"tables", Error("The metadata has no #~ or #- stream", "malformed")}}))});
    {
        // 2^28 TypeDef rows (16 bytes each, their base type's index now 4 bytes wide): the tables
        // after TypeDef lie past the stream's end; Module before it reads.
        MetadataBuilder metadata = Library();
        // 2^28 rows of 16 bytes take 2^32 bytes. Module ends at 58, so ModuleRef starts at 2^32 +
        // 58 = 4294967354. The offsets are printed beyond 32 bits rather than wrapping into the
        // stream.
        metadata.rowCounts[kTypeDef] = 0x10000000;
        const std::string passes = " passes the end of the stream (160 bytes)";
        cases.push_back({"a row count that puts the later tables past the stream", AssemblyImage(metadata.Build()),
                         LibraryJson({{"tables", TablesJson("#~", R"("row_counts":{"Module":1,"TypeDef":268435456,"ModuleRef":1,"Assembly":1,"AssemblyRef":2,"ManifestResource":2})")},
                                      {"assembly", Error("The Assembly table (1 rows of 22 bytes each, at offset 4294967356 of the #~ stream)" + passes, "malformed")},
                                      {"assembly_refs", Error("The AssemblyRef table (2 rows of 20 bytes each, at offset 4294967378 of the #~ stream)" + passes, "malformed")},
                                      {"module_refs", Error("The ModuleRef table (1 rows of 2 bytes each, at offset 4294967354 of the #~ stream)" + passes, "malformed")},
                                      {"manifest_resources", Error("The ManifestResource table (2 rows of 12 bytes each, at offset 4294967418 of the #~ stream)" + passes, "malformed")}})});
    }
    {
        MetadataBuilder metadata = Library();
        // AssemblyRef starts at 96 (48 + 10 + 14 + 2 + 22). So many rows widen the resource's
        // Implementation index, making its rows 14 bytes. It starts at 96 + 4294967295 × 20 =
        // 85899345996.
        metadata.rowCounts[kAssemblyRef] = 0xFFFFFFFF;
        const std::string passes = " passes the end of the stream (160 bytes)";
        cases.push_back({"a huge row count of a table read", AssemblyImage(metadata.Build()),
                         LibraryJson({{"tables", TablesJson("#~", R"("row_counts":{"Module":1,"TypeDef":1,"ModuleRef":1,"Assembly":1,"AssemblyRef":4294967295,"ManifestResource":2})")},
                                      {"assembly_refs", Error("The AssemblyRef table (4294967295 rows of 20 bytes each, at offset 96 of the #~ stream)" + passes, "malformed")},
                                      {"manifest_resources", Error("The ManifestResource table (2 rows of 14 bytes each, at offset 85899345996 of the #~ stream)" + passes, "malformed")}})});
    }
    // Offset 18 of the Assembly row is its name index, after 16 bytes of fixed fields and the
    // 2-byte key index. 0x7FFF lies far past the 92-byte heap.
    cases.push_back({"a string index past the heap", PatchedLibrary(kAssemblyRowOffset + 18, 0x7FFF),
                     LibraryJson({{"assembly", Error("String index 0x7FFF lies past the end of the #Strings heap (92 bytes)", "malformed")}})});
    // The last string, "Shared.png" at index 0x50 (80), needs 11 bytes with its terminator, ending
    // at 91. An 88-byte heap cuts it, so only the second resource fails.
    cases.push_back({"a string that does not end inside its heap",
                     LibraryImage([](std::vector<StreamEntry>& streams) { streams[1].size = 88; }),
                     LibraryJson({{"metadata", MetadataJson(Streams().replace(Streams().find("92"), 2, "88"))},
                                  {"manifest_resources", R"({"entries":[)" + std::string(kFirstResource) + "," +
                                                             Error("The string at index 0x50 of #Strings does not end inside the heap", "malformed") + "]}"}})});
    // A 10-byte #Blob holds the key's length byte at index 1, but not the 16 bytes it declares.
    // The token indexes 0x12 and 0x1B start past the end.
    cases.push_back({"blobs past the heap's end", LibraryImage([](std::vector<StreamEntry>& streams) { streams[4].size = 10; }),
                     LibraryJson({{"metadata", MetadataJson(Streams().replace(Streams().find("44"), 2, "10"))},
                                  {"assembly", Error("The blob at index 0x1 of #Blob (16 bytes) passes the end of the heap", "malformed")},
                                  {"assembly_refs", R"({"entries":[)" + Error("Blob index 0x12 lies past the end of the #Blob heap (10 bytes)", "malformed") + "," +
                                                        Error("Blob index 0x1B lies past the end of the #Blob heap (10 bytes)", "malformed") + "]}"}})});
    // GUID index 1 needs the heap's first 16 bytes; an 8-byte heap holds only half of them. Only
    // the module part reads a GUID.
    cases.push_back({"a GUID index past the heap", LibraryImage([](std::vector<StreamEntry>& streams) { streams[3].size = 8; }),
                     LibraryJson({{"metadata", MetadataJson(Streams().replace(Streams().find(R"("size":16})"), 10, R"("size":8})"))},
                                  {"module", Error("GUID index 1 lies past the end of the #GUID heap (8 bytes)", "malformed")}})});
    {
        MetadataBuilder metadata = Library();
        // 0xE0 has its top three bits set, a form ECMA-335's compressed lengths never take. So the
        // length cannot be read, and only the Assembly row, which reads the key, fails.
        metadata.blobs[1] = 0xE0;  // the public key's length
        cases.push_back({"a blob length the format does not define", AssemblyImage(metadata.Build()),
                         LibraryJson({{"assembly", Error("The blob at index 0x1 of #Blob starts with 0xE0, which begins no length", "malformed")}})});
    }
    // Offset 10 of a resource row is its Implementation, after the offset, flags and name index. 1
    // << 2 | 3 is 7, whose low two bits give tag 3, and the Implementation index uses no tag 3.
    cases.push_back({"a resource whose implementation names no table", PatchedLibrary(kSecondResourceRowOffset + 10, 1 << 2 | 3),
                     LibraryJson({{"manifest_resources", R"({"entries":[)" + std::string(kFirstResource) + "," +
                                                             Error("The resource's Implementation 0x7 has the tag 3, which names no table", "malformed") + "]}"}})});
    {
        // The module's name pointed at a name of 1,025 bytes at the heap's end (index 91).
        MetadataBuilder metadata = Library();
        // The 1,025-byte string and its terminator grow #Strings from 92 to 1,120 bytes, and the
        // metadata by 1,028, to 1,452.
        metadata.String(std::string(1025, 'a'));
        ImageBuilder image = PlainImage();
        PlaceAssembly(image, kAssemblyRva, kAssemblyFileOffset, metadata.Build());
        // Offset 48 + 2 is the Module row's name index, right after its leading 16-bit field. It
        // now points at the long string.
        image.PlaceU16(kTableStreamFileOffset + 48 + 2, 91);
        cases.push_back({"a name longer than the cap", image.Build(),
                         LibraryJson({{"clr_header", ClrHeaderJson(1452)},
                                      {"metadata", MetadataJson(R"({"name":"#~","offset":108,"size":160},{"name":"#Strings","offset":268,"size":1120},)"
                                                                R"({"name":"#US","offset":1388,"size":4},{"name":"#GUID","offset":1392,"size":16},)"
                                                                R"({"name":"#Blob","offset":1408,"size":44})")},
                                      {"module", Error("The string at index 0x5B of #Strings is longer than 1024 bytes", "limit")}},
                                     1452)});
    }
    return cases;
}

TEST(JsonDotnet, EachAssemblyGivesItsMember) {
    // Every case first has to load as an image. So each failure comes from the assembly, and the
    // expected member is compared whole, with the first differing place printed.
    for (const AssemblyCase& c : AssemblyCases()) {
        // Each assembly is broken, never the image around it (which seeds the fuzzer, too).
        vantor::PeFile pe;
        ASSERT_TRUE(testing_support::LoadImage(pe, c.image)) << c.name;
        const std::string member = DotnetMember(c.image);
        EXPECT_EQ(member, c.dotnet) << c.name << "\n" << FirstDifference(member, c.dotnet);
    }
}

}  // namespace

// 16,384 assembly references behind 65 streams: the walk lists 64 streams and the first 1,024
// references, and says so; a resource's Implementation, 4 bytes wide once AssemblyRef holds
// 2^14 rows, still names the last reference.
TEST(JsonDotnet, TheCapsCutListsAndSaySo) {
    MetadataBuilder metadata;
    // A bare Module row with 2-byte indexes. It is the only table here besides AssemblyRef and
    // ManifestResource.
    metadata.AddRow(kModule, RowBytes().U16(0).U16(metadata.String("Many.dll")).U16(0).U16(0).U16(0));
    const uint32_t name = metadata.String("mscorlib");
    const uint32_t token = metadata.Blob(kEcmaToken);
    for (uint32_t row = 0; row < 16384; ++row) {
        // 16,384 identical 20-byte rows, all naming mscorlib by token. The count is 2^14, the
        // first count at which a 2-bit-tagged index into this table no longer fits in 16 bits.
        metadata.AddRow(kAssemblyRef, RowBytes().U16(4).U16(0).U16(0).U16(0).U32(0).U16(token).U16(name).U16(0).U16(0));
    }
    // The Implementation is written as 4 bytes: 16384 << 2 | 1 = 65537 exceeds 65535. Tag 1 names
    // AssemblyRef, row 16384, the last reference.
    metadata.AddRow(kManifestResource, RowBytes().U32(0).U32(1).U16(metadata.String("Late.resources")).U32(16384 << 2 | 1));
    std::vector<StreamEntry> streams = metadata.Streams();
    // Sixty empty streams join the five built ones, making 65 stream headers, one more than the
    // walk lists.
    for (int extra = 0; extra < 60; ++extra) streams.push_back({"#S" + std::to_string(extra), {}, {}, {}});
    const std::vector<uint8_t> image = AssemblyImage(metadata.Build(streams));

    vantor::PeFile pe;
    ASSERT_TRUE(testing_support::LoadImage(pe, image));
    vantor::DotnetImage dotnet;
    vantor::ReadDotnet(pe, dotnet);
    // The stream list stops at the cap, and streamsCapped records that it was cut.
    EXPECT_EQ(dotnet.metadata.value.streams.size(), vantor::kMaximumMetadataStreams);
    EXPECT_TRUE(dotnet.metadata.value.streamsCapped);
    ASSERT_FALSE(dotnet.assemblyRefs.error);
    // Only the first kMaximumAssemblyRefs rows are kept, and the list is marked capped instead of
    // failing.
    EXPECT_EQ(dotnet.assemblyRefs.value.rows.size(), vantor::kMaximumAssemblyRefs);
    EXPECT_TRUE(dotnet.assemblyRefs.value.capped);
    EXPECT_EQ(dotnet.assemblyRefs.value.rows.back().name, "mscorlib");
    ASSERT_EQ(dotnet.manifestResources.value.rows.size(), 1u);
    // The resource is read with the full row count, so its 4-byte Implementation still resolves to
    // row 16384, past the rows that were listed.
    EXPECT_EQ(dotnet.manifestResources.value.rows[0].name, "Late.resources");
    EXPECT_EQ(dotnet.manifestResources.value.rows[0].implementationTable, vantor::kAssemblyRefTable);
    EXPECT_EQ(dotnet.manifestResources.value.rows[0].implementationRow, 16384u);

    // The same caps reach the JSON as "capped" members. The row count stays the table's true
    // 16,384, not the number listed.
    const auto member = nlohmann::json::parse(DotnetMember(image));
    EXPECT_EQ(member["metadata"]["capped"], true);
    EXPECT_EQ(member["assembly_refs"]["capped"], true);
    EXPECT_EQ(member["assembly_refs"]["entries"].size(), vantor::kMaximumAssemblyRefs);
    EXPECT_EQ(member["tables"]["row_counts"]["AssemblyRef"], 16384);
}
