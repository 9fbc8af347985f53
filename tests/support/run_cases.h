// SPDX-License-Identifier: Apache-2.0
// The loop of a table of tool runs: each case runs under its name, and its whole output and its
// exit status are compared with the case's.
#pragma once
#include <string>

#include <gtest/gtest.h>

#include "tests/support/run_tool.h"

namespace testing_support {

// Each case has `name`, `output` and `status`; run(c) runs it and returns what the tool did. The
// case's output follows `outputPrefix` (such as the banner, which a table need not repeat).
template <typename Cases, typename Run>
void ExpectEachRun(const Cases& cases, Run run, const std::string& outputPrefix = "") {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = run(c);
        EXPECT_EQ(result.output, outputPrefix + c.output);
        EXPECT_EQ(result.status, c.status);
    }
}

}  // namespace testing_support
