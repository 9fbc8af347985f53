// SPDX-License-Identifier: Apache-2.0
// The command line: argument checks, option folding and what each way out prints.
#include <gtest/gtest.h>

#include "builder/image_builder.h"
#include "tests/support/run_tool.h"

namespace {

// The library under test.
using namespace vantor;

using vantor::builder::ImageBuilder;
using testing_support::kBanner;
using testing_support::kUsage;
using testing_support::RunTool;
using testing_support::TemporaryPath;
using vantor::builder::WriteFile;

const std::string kEntryPointReport = std::string(kBanner) + "\nFile offset of entry point: 1040\n";
const std::string kUsageReport = std::string(kBanner) + kUsage;

std::string ImagePath() {
    static const std::string path = [] {
        ImageBuilder image;
        image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
        image.optionalHeader32.AddressOfEntryPoint = 0x1010;
        const std::string file = TemporaryPath();
        WriteFile(file, image.Build());
        return file;
    }();
    return path;
}

struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
    int status;
};

TEST(CommandLine, ArgumentsSelectTheCommandOrTheUsageText) {
    const std::string image = ImagePath();
    const std::string missing = TemporaryPath(".missing");
    const CommandLineCase cases[] = {
        {"no arguments", {}, kUsageReport, 1},
        {"only a file name", {image}, kUsageReport, 1},
        {"only a missing file name: not opened", {missing}, kUsageReport, 1},
        {"slash f", {image, "/f"}, kEntryPointReport, 0},
        {"capital F", {image, "/F"}, kEntryPointReport, 0},
        {"hyphen f", {image, "-f"}, kEntryPointReport, 0},
        {"any first character", {image, "ff"}, kEntryPointReport, 0},
        {"a word selects its second character", {image, "/file-offset"}, kEntryPointReport, 0},
        {"a third argument is ignored", {image, "/f", "/v"}, kEntryPointReport, 0},
        {"an unknown letter", {image, "/x"}, kUsageReport, 1},
        {"only the second character counts", {image, "f/"}, kUsageReport, 1},
        {"one character", {image, "f"}, kUsageReport, 1},
        {"empty option", {image, ""}, kUsageReport, 1},
        {"a byte that folds onto no letter", {image, "/\xC6"}, kUsageReport, 1},
        {"an unopenable file wins over a bad option", {missing, "/x"},
         std::string(kBanner) + "\nError opening file\n", 1},
    };
    for (const CommandLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = RunTool(c.arguments);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
    }
}

}  // namespace
