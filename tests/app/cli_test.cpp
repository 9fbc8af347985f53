// SPDX-License-Identifier: Apache-2.0
// The command line: argument checks, option folding and what each way out prints.
#include <gtest/gtest.h>

#include "builder/image_builder.h"
#include "tests/support/run_cases.h"
#include "tests/support/run_tool.h"

namespace {

// The library under test.
using namespace vantor;

using vantor::builder::ImageBuilder;
using testing_support::ExpectEachRun;
using testing_support::kBanner;
using testing_support::kUsage;
using testing_support::RunTool;
using testing_support::TemporaryPath;
using testing_support::ToolIsWindowsProgram;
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
        // U+0166 is the code unit 0x0166 to a Windows program and the bytes C5 A6 elsewhere: either
        // way no letter, though a cut to 8 bits would make it 'f'.
        {"a character beyond ASCII folds onto no letter", {image, "/\xC5\xA6"}, kUsageReport, 1},
        {"an unopenable file wins over a bad option", {missing, "/x"},
         std::string(kBanner) + "\nError opening file\n", 1},
    };
    ExpectEachRun(cases, [](const CommandLineCase& c) { return RunTool(c.arguments); });
}

// A byte that is no character of the locale exists only on a command line of bytes. A Windows command
// line holds UTF-16 characters, and Wine makes them from the bytes it is given by the locale's
// character set, so what the program would see there depends on the caller's locale, not on vantor.
TEST(CommandLine, AByteAboveAsciiFoldsOntoNoLetter) {
    if (ToolIsWindowsProgram()) GTEST_SKIP() << "a Windows command line holds characters, not bytes";
    const auto result = RunTool({ImagePath(), "/\xC6"});  // 0xC6 | 0x20 is 0xE6, no letter
    EXPECT_EQ(result.output, kUsageReport);
    EXPECT_EQ(result.status, 1);
}

}  // namespace
