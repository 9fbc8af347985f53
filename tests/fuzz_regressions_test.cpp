// SPDX-License-Identifier: Apache-2.0
// Replays every input kept in fuzz/regressions, each of which once crashed the tool, hung it,
// tripped a sanitizer or ran it out of memory (or was crafted to), through the whole tool with
// each option: every run prints the banner and ends with exit status 0 or 1. Under the sanitizer
// build a memory error in any of them fails the test.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_tool.h"

namespace {

using testing_support::kBanner;
using testing_support::RunTool;

TEST(FuzzRegressions, EveryInputEndsCleanlyWithEachOption) {
    std::vector<std::string> inputs;
    for (const auto& entry : std::filesystem::directory_iterator(VANTOR_REGRESSIONS_DIR))
        inputs.push_back(entry.path().string());
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << VANTOR_REGRESSIONS_DIR;
    for (const std::string& input : inputs) {
        for (const char* option : {"/v", "/e", "/i", "/f"}) {
            SCOPED_TRACE(input + " " + option);
            const auto result = RunTool({input, option});
            EXPECT_TRUE(result.status == 0 || result.status == 1) << "exit status " << result.status;
            EXPECT_EQ(result.output.compare(0, std::strlen(kBanner), kBanner), 0) << result.output.substr(0, 200);
        }
    }
}

}  // namespace
