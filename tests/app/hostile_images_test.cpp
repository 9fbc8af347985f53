// SPDX-License-Identifier: Apache-2.0
// vantor-json on the crafted images of builder/hostile_images.h, each of which makes a few bytes
// of the file stand many times in the answer: the program, run on its own, stays within the
// budget of one file (its line at most 64 MiB, its memory at most 256 MiB) and still answers
// what the file holds, saying where a budget cut a list.
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/hostile_images.h"
#include "tests/support/run_tool.h"

namespace {

using Json = nlohmann::json;
using testing_support::RunProgram;
using testing_support::TemporaryPath;

constexpr size_t kLineLimit = size_t{64} << 20;
// The address space the program may take under `ulimit -v`: the memory budget of one file. The
// sanitizers' runtime reserves terabytes of it, and an emulator its own, so the ceiling holds
// only where the program runs natively without them (tests/CMakeLists.txt says where).
constexpr long kMemoryLimitKib = 256 * 1024;
constexpr bool kCeilingApplies = VANTOR_MEMORY_CEILING_APPLIES;

// The `cut` text of a list that its budget of `mib` MiB stopped.
std::string BudgetCut(int mib) {
    return "The list passed " + std::to_string(mib) + " MiB of JSON text, the most it may take; the rest is left out";
}

struct Expectation {
    const char* pointer;  // a JSON pointer into the file's object
    Json value;
};

struct Case {
    const char* image;  // a name of HostileImages()
    std::vector<Expectation> expected;
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"resource-name-over-languages",
         {{"/resources/cut", BudgetCut(8)}, {"/resources/types/0/entry_count", 1000},
          {"/resources/types/0/cut", BudgetCut(8)}, {"/resources/types/0/entries/0/language", 0}}},
        {"resource-name-over-many-languages",
         {{"/resources/cut", BudgetCut(8)}, {"/resources/types/0/entry_count", 65533},
          {"/resources/types/0/data_size", 65533 * 16}}},
        {"resource-name-shared-by-types", {{"/resources/cut", BudgetCut(8)}, {"/resources/types/0/entry_count", 0}}},
        {"resource-names-overlapping",
         {{"/resources/types/0/entry_count", 65000},
          {"/resources/types/0/entries/15/error", "Resource entry points to data where a directory of languages belongs"},
          {"/resources/types/0/entries/15/code", "malformed"},
          {"/resources/types/0/entries/16/error",
           "Resource name at offset 0x7EF88 of the tree is not read: the names read before it hold the most units the "
           "walk reads"},
          {"/resources/types/0/entries/16/code", "limit"}}},
        // Each version entry writes the name and the record, some 590 KB: three are written whole,
        // and the fourth keeps its name, its record's tables cut, and says so.
        {"version-record-over-languages",
         {{"/versions/cut", BudgetCut(2)}, {"/resources/cut", BudgetCut(8)}, {"/resources/types/0/entry_count", 65533},
          {"/versions/entries/0/language", 0}, {"/versions/entries/0/shown_first", true},
          {"/versions/entries/1/shown_first", false}, {"/versions/entries/3/string_tables", Json::array()},
          {"/versions/entries/3/cut", BudgetCut(2)},
          {"/version/string_tables/0/strings/31/value", std::string(1000, '\x01')}}},
        {"manifest-entity-expansion",
         {{"/manifest/error",
           "The manifest holds a document type declaration, which manifests have none of; it is not parsed"},
          {"/manifest/code", "limit"}}},
        {"codeview-shared",
         {{"/debug/cut", BudgetCut(2)}, {"/debug/number_of_entries", 256}, {"/debug/entries/0/codeview/form", "RSDS"},
          {"/debug/entries/0/codeview/age", 0x01010101}}},
        // One entry takes 1.2 MB, its path of control bytes written three times: the first is
        // written whole, and the budget stops the list after it.
        {"codeview-overlapping",
         {{"/debug/cut", BudgetCut(2)}, {"/debug/number_of_entries", 256}, {"/debug/entries/0/codeview/age", 0x01010101},
          {"/debug/entries/0/pointer_to_raw_data", 0x2C00}}},
        {"exports-one-name",
         {{"/exports/cut", BudgetCut(24)}, {"/exports/number_of_functions", 262144}, {"/exports/number_of_names", 65536},
          {"/exports/functions/0/forwarder/dll", std::string(127, '\x01')},
          {"/exports/functions/0/name", std::string(143, '\x01')}}},
        {"imports-shared-table",
         {{"/imports/cut", BudgetCut(8)}, {"/imports/dlls/0/cut", BudgetCut(8)},
          // hashlib.md5(",".join(["d" * 122 + "." + "f" * 142] * 262144).encode()).hexdigest()
          {"/imphash/md5", "46923b6508b5c55c411f6ce79fc59be3"}}},
        {"delay-imports-shared-table",
         {{"/delay_imports/cut", BudgetCut(4)}, {"/delay_imports/dlls/0/name", std::string(127, '\x01')}}},
        {"bound-import-forwarders",
         {{"/bound_imports/cut", BudgetCut(1)}, {"/bound_imports/dlls/0/name", std::string(127, '\x01')}}},
        {"dotnet-one-name-behind-rows",
         {{"/dotnet/assembly_refs/cut", BudgetCut(2)}, {"/dotnet/module_refs/cut", BudgetCut(2)},
          {"/dotnet/manifest_resources/cut", BudgetCut(2)}, {"/dotnet/tables/row_counts/AssemblyRef", 1024},
          {"/dotnet/assembly_refs/entries/0/culture", std::string(1024, '\x01')},
          {"/dotnet/module_refs/entries/0/name", std::string(1024, '\x01')},
          {"/dotnet/manifest_resources/entries/0/visibility", "public"}}},
        {"sections-overlapping", {{"/sections/entries/95/pointer_to_raw_data", 0x2000}}},
        {"every-directory",
         {{"/exports/cut", BudgetCut(24)}, {"/imports/cut", BudgetCut(8)}, {"/resources/cut", BudgetCut(8)},
          {"/versions/cut", BudgetCut(2)}, {"/debug/cut", BudgetCut(2)}, {"/bound_imports/cut", BudgetCut(1)}, {"/delay_imports/cut", BudgetCut(4)},
          {"/dotnet/assembly_refs/cut", BudgetCut(2)}, {"/dotnet/module_refs/cut", BudgetCut(2)},
          {"/dotnet/manifest_resources/cut", BudgetCut(2)},
          {"/imphash/md5", "46923b6508b5c55c411f6ce79fc59be3"}}},
    };
    return cases;
}

// Runs the program on the file by itself, under the memory ceiling where it applies.
testing_support::ToolResult RunAlone(const std::string& path) {
    const std::string ceiling = kCeilingApplies ? "ulimit -v " + std::to_string(kMemoryLimitKib) + " && " : "";
    return RunProgram({"sh", "-c", ceiling + "exec " VANTOR_JSON_PROGRAM_COMMAND " -j 1 \"$1\"", "sh", path});
}

// Every crafted image is in the table, and each answer keeps to the budget and holds what the
// table expects; the members that do not read the amplified part answer as for any image.
TEST(HostileImages, EachAnswerKeepsToTheBudget) {
    if (!kCeilingApplies) std::printf("(the memory ceiling is not applied in this build)\n");
    const std::vector<vantor::builder::HostileImage>& images = vantor::builder::HostileImages();
    ASSERT_EQ(images.size(), Cases().size());
    for (size_t index = 0; index < images.size(); ++index) {
        const vantor::builder::HostileImage& image = images[index];
        const Case& c = Cases()[index];
        SCOPED_TRACE(image.name);
        ASSERT_EQ(std::string(c.image), image.name);
        const std::string path = TemporaryPath();
        ASSERT_TRUE(testing_support::WriteImage(path, image.build()));
        const auto result = RunAlone(path);
        EXPECT_EQ(result.status, 0);
        ASSERT_FALSE(result.output.empty());
        EXPECT_EQ(result.output.find('\n'), result.output.size() - 1);
        EXPECT_LE(result.output.size(), kLineLimit);
        EXPECT_EQ(result.output.find("Not enough memory"), std::string::npos);
        const Json object = Json::parse(result.output, nullptr, false);
        ASSERT_TRUE(object.is_object());
        EXPECT_EQ(object.value("/headers/machine"_json_pointer, 0), 332);
        EXPECT_EQ(object.value("/entry_point/rva"_json_pointer, 1), 0);
        for (const Expectation& expectation : c.expected) {
            const Json::json_pointer pointer(expectation.pointer);
            if (object.contains(pointer)) {
                EXPECT_EQ(object.at(pointer), expectation.value) << expectation.pointer;
            } else {
                ADD_FAILURE() << "no " << expectation.pointer;
            }
        }
    }
}

}  // namespace
