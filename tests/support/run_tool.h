// Runs the real front end on an image and captures what it prints, for byte-exact comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// The banner every run starts with.
extern const char kBanner[];
// The usage text, verbatim.
extern const char kUsage[];

struct ToolResult {
    int status;
    std::string output;
};

// Runs the tool with these arguments after the program's name.
ToolResult RunTool(const std::vector<std::string>& arguments);

// Writes the image to a fresh temporary file and runs the tool on it with one option.
ToolResult RunOnImage(const std::vector<uint8_t>& image, const std::string& option);

// A path for a temporary file that no other test uses; removed when the test program ends.
std::string TemporaryPath(const std::string& suffix = ".exe");

}  // namespace testing_support
