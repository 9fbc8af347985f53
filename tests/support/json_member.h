// SPDX-License-Identifier: Apache-2.0
// One member of vantor-json's object for a built image, for the tests that compare a group of
// members whole, a table of cases each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace testing_support {

struct MemberCase {
    const char* name;
    std::vector<uint8_t> image;
    std::string expected;  // the member's value
};

// The member's value in the file's object, as the program wrote it.
inline std::string MemberOf(const std::vector<uint8_t>& image, const char* member) {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteImage(path, image));
    const auto object = nlohmann::ordered_json::parse(RunJsonTool({path}).output, nullptr, false);
    if (!object.is_object() || !object.contains(member)) return "no member " + std::string(member);
    return object[member].dump();
}

inline void ExpectMember(const char* member, const std::vector<MemberCase>& cases) {
    for (const MemberCase& c : cases) {
        const std::string actual = MemberOf(c.image, member);
        EXPECT_EQ(actual, c.expected) << c.name << "\n" << FirstDifference(actual, c.expected);
    }
}

}  // namespace testing_support
