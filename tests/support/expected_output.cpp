// SPDX-License-Identifier: Apache-2.0
#include "tests/support/expected_output.h"

#include "tests/support/run_tool.h"

namespace testing_support {

// Example: Padded("ab", 5) gives "ab   ". The test against width avoids an unsigned underflow when
// the text is already longer, so "abcdef" stays "abcdef".
std::string Padded(const std::string& text, size_t width) {
    return text + std::string(text.size() < width ? width - text.size() : 0, ' ');
}

std::string Report(const std::string& body) { return std::string(kBanner) + body + "\n"; }

std::string FailureLine(const std::string& message) { return std::string(kBanner) + "\n" + message + "\n"; }

std::string SamplePath(const std::string& fileName) { return std::string(VANTOR_SAMPLES_DIR) + "/" + fileName; }

std::string SimilarityHashMembers(const std::string& ssdeep, const std::string& tlsh) {
    // Only when the tool under test is the Windows program is the given tlsh replaced by the
    // unsupported error; ssdeep is used as given either way.
    return R"("ssdeep":)" + ssdeep + R"(,"tlsh":)" + (ToolIsWindowsProgram() ? kWindowsTlsh : tlsh) + ",";
}

std::string SignaturesMember(const std::string& value) {
    return R"("signatures":)" + (ToolIsWindowsProgram() ? kWindowsSignatures : value) + ",";
}

}  // namespace testing_support
