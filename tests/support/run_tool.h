// SPDX-License-Identifier: Apache-2.0
// Runs the real front end on an image and captures what it prints, for byte-exact comparisons.
//
// By default the front end runs in-process. When the environment variable VANTOR_TEST_COMMAND
// is set, the tool is that command instead (its words split at blanks, e.g. "wine vantor.exe"),
// started without a shell with the arguments appended as they are; its standard output and exit
// status are captured. With VANTOR_TEST_LINE_ENDING=CRLF the command is taken to write its
// output in text mode, as Windows programs do: every line break must then be CR LF, and RunTool
// turns each back into LF (a bare LF makes the output fail every comparison).
// When VANTOR_TEST_TOOL_TESTS_FILE names a file, the name of every test that runs the tool is
// appended to it once: the list selects the end-to-end tests.
#pragma once

#include <cstdint>
#include <set>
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

// The failure line of every run of RunTool so far that failed with one: the line after the
// banner, or for /v the message after "File is not valid PE file. Error: ", with a section
// number shown as N. The manual page has to list each.
const std::set<std::string>& FailureLinesSeen();

// As RunTool, with the output exactly as the tool wrote it: line breaks are not converted.
ToolResult RunToolUnconverted(const std::vector<std::string>& arguments);

// Whether the tool is a Windows program (one that writes text-mode output): it receives its
// arguments as UTF-16, decoded from the UTF-8 that the tests pass, never as raw bytes.
bool ToolIsWindowsProgram();

// The line break the tool writes: "\r\n" for a command that writes text-mode output, else "\n".
std::string ToolLineBreak();

// Writes the image to a fresh temporary file and runs the tool on it with one option. When
// VANTOR_KEEP_TEST_IMAGES names a folder, every image written here or by LoadImage is also kept
// there, named by its contents: the images of the test suite seed the fuzzer's corpus.
ToolResult RunOnImage(const std::vector<uint8_t>& image, const std::string& option);

// Writes the image to a file, and keeps a copy as RunOnImage keeps the images it writes.
bool WriteImage(const std::string& path, const std::vector<uint8_t>& image);

// Runs vantor-json with these arguments after the program's name and `input` as its standard
// input, and captures its standard output as written (it writes binary output on every platform).
// In-process by default; when VANTOR_JSON_TEST_COMMAND is set, that command instead, as for
// VANTOR_TEST_COMMAND.
ToolResult RunJsonTool(const std::vector<std::string>& arguments, const std::string& input = "");

// Runs a program (looked up on PATH when the name holds no slash) without a shell, with the file
// `inputPath` as its standard input, and captures its standard output and exit status; a program
// killed by a signal gives 128 + the signal.
ToolResult RunProgram(const std::vector<std::string>& argv, const std::string& inputPath = "/dev/null");

// For outputs too long for a readable diff: where they first differ, or "" when they are equal.
std::string FirstDifference(const std::string& actual, const std::string& expected);

// A path for a temporary file that no other test uses; removed when the test program ends.
std::string TemporaryPath(const std::string& suffix = ".exe");

}  // namespace testing_support
