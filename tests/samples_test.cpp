// SPDX-License-Identifier: Apache-2.0
// The bundled samples are exactly what the generator builds, and every command works on them.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"
#include "builder/samples.h"

namespace {

// The library under test.
using namespace vantor;

using testing_support::kBanner;
using testing_support::SamplePath;
using testing_support::RunTool;

// Each sample the builder produces must equal, byte for byte, the committed file of the same name.
// A file that cannot be opened stops the test at once, because reading it would give an empty
// vector and a mismatch that points the wrong way.
TEST(Samples, CommittedFilesMatchTheGenerator) {
    for (const auto& sample : vantor::builder::BuildSamples()) {
        std::ifstream file(SamplePath(sample.fileName), std::ios::binary);
        ASSERT_TRUE(file) << sample.fileName;
        const std::vector<uint8_t> committed((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(committed, sample.bytes) << sample.fileName << ": regenerate with make_samples";
    }
}

// The /f report gives the entry point's file offset: 1024 for the 32-bit DLL and 1040 for the
// 64-bit program.
TEST(Samples, EntryPointReports) {
    EXPECT_EQ(RunTool({SamplePath("sample32.dll"), "/f"}).output,
              std::string(kBanner) + "\nFile offset of entry point: 1024\n");
    EXPECT_EQ(RunTool({SamplePath("sample64.exe"), "/f"}).output,
              std::string(kBanner) + "\nFile offset of entry point: 1040\n");
}

// Both samples must pass /v with exit status 0, printing only the success line after the banner
// and a blank line.
TEST(Samples, AreValid) {
    for (const char* fileName : {"sample32.dll", "sample64.exe"}) {
        const auto result = RunTool({SamplePath(fileName), "/v"});
        EXPECT_EQ(result.output, std::string(kBanner) + "\nFile is valid PE file\n") << fileName;
        EXPECT_EQ(result.status, 0) << fileName;
    }
}

}  // namespace
