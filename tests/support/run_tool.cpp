// SPDX-License-Identifier: Apache-2.0
#include "tests/support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>

#include "app/cli.h"
#include "app/json_cli.h"
#include "builder/image_builder.h"
#include "tests/support/load_image.h"
#include "tests/support/source_comparison.h"

namespace testing_support {

// The two string literals and VANTOR_VERSION_SHORT are joined at compile time into one literal.
const char kBanner[] = "\nVantor v" VANTOR_VERSION_SHORT " - Marrowby - https://vantor.example\n";
const char kUsage[] =
    "\nUsage: vantor.exe filename <options>\n"
    " /v    Validate PE file\n"
    " /e    Get exported functions from PE file\n"
    " /i    Get imported functions from PE file\n"
    " /f    Get file offset of entry point\n";

namespace {

using vantor::builder::WriteFile;

// Owns one private folder for the test images. If mkdtemp fails, path stays empty and the
// destructor removes nothing.
struct TemporaryDirectory {
    std::string path;
    TemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        // TMPDIR is used only when it is set and non-empty; otherwise the folder goes under /tmp.
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantor-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        // This overload reports errors through the error_code instead of throwing them, so a
        // folder that cannot be deleted is left behind silently.
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

// The words of the environment variable (VANTOR_TEST_COMMAND by default); empty when the tool
// runs in-process.
std::vector<std::string> ExternalCommand(const char* variable = "VANTOR_TEST_COMMAND") {
    std::vector<std::string> words;
    const char* command = std::getenv(variable);
    std::istringstream stream(command != nullptr ? command : "");
    // Words are split on whitespace, so a program path or argument holding a space cannot be given
    // through the variable.
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

bool ExternalOutputIsTextMode() {
    const char* lineEnding = std::getenv("VANTOR_TEST_LINE_ENDING");
    // Text mode applies only to an external command, and only when VANTOR_TEST_LINE_ENDING is
    // exactly "CRLF".
    return !ExternalCommand().empty() && lineEnding != nullptr && std::strcmp(lineEnding, "CRLF") == 0;
}

// Text-mode output writes every LF as CR LF; dropping the CR before each LF restores exactly what
// the program printed, a CR of its own included.
std::string FromTextMode(const std::string& output) {
    std::string converted;
    for (size_t i = 0; i < output.size(); ++i) {
        // A bare LF means the output was not converted as expected. The raw output comes back
        // behind a marker, so any comparison fails visibly. Example: "a\r\r\n" becomes "a\r\n",
        // keeping the tool's own CR.
        if (output[i] == '\n' && (i == 0 || output[i - 1] != '\r')) return "[LF without CR in text-mode output]" + output;
        if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') continue;
        converted += output[i];
    }
    return converted;
}

// Adds the running test to the list of tests that run the tool, once.
void RecordTestThatRunsTheTool() {
    const char* listPath = std::getenv("VANTOR_TEST_TOOL_TESTS_FILE");
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    if (listPath == nullptr || *listPath == '\0' || test == nullptr) return;
    // The set lasts for the whole test process, so a test that runs the tool many times is
    // appended to the file once.
    static std::set<std::string> recorded;
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    if (recorded.insert(name).second) std::ofstream(listPath, std::ios::app) << name << "\n";
}

std::string ReadAll(std::FILE* file) {
    std::string text;
    // The tool has just written to the file, leaving the position at its end, so reading must
    // start again from the beginning.
    std::rewind(file);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    return text;
}

std::vector<const char*> ArgumentVector(const char* program, const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{program};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    // The vector is null-terminated like main's argv. Its pointers borrow from `arguments`, which
    // must outlive it.
    argv.push_back(nullptr);
    return argv;
}

ToolResult RunInProcess(const std::vector<std::string>& arguments) {
    const std::vector<const char*> argv = ArgumentVector("vantor", arguments);
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return {-1, "tmpfile failed"};
    ToolResult result;
    // argc counts the program name but not the trailing null. The tool writes into a temporary
    // file that is then read back whole.
    result.status = vantor::RunVantor(static_cast<int>(argv.size() - 1), argv.data(), out);
    result.output = ReadAll(out);
    std::fclose(out);
    return result;
}

ToolResult RunJsonInProcess(const std::vector<std::string>& arguments, const std::string& input) {
    const std::vector<const char*> argv = ArgumentVector("vantor-json", arguments);
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    // The result starts as the failure value, so if either temporary file cannot be created the
    // tool is not run at all.
    ToolResult result{-1, "tmpfile failed"};
    if (in != nullptr && out != nullptr) {
        // The input is written and then rewound so the tool reads it from the start. The tool's
        // error output goes to this process's stderr.
        std::fwrite(input.data(), 1, input.size(), in);
        std::rewind(in);
        result.status = vantor::RunVantorJson(static_cast<int>(argv.size() - 1), argv.data(), in, out, stderr);
        result.output = ReadAll(out);
    }
    if (in != nullptr) std::fclose(in);
    if (out != nullptr) std::fclose(out);
    return result;
}

}  // namespace

// Writes the image, and a copy into the folder VANTOR_KEEP_TEST_IMAGES names, if any; with
// VANTOR_TEST_COMPARE_READS set, checks that every byte source answers alike on it.
bool WriteImage(const std::string& path, const std::vector<uint8_t>& image) {
    const char* keepFolder = std::getenv("VANTOR_KEEP_TEST_IMAGES");
    if (keepFolder != nullptr && *keepFolder != '\0') {
        const std::string bytes(image.begin(), image.end());
        char name[32];
        // The copy is named after the hash of the image's bytes, as 16 hex digits, so identical
        // images written by different tests share one file.
        std::snprintf(name, sizeof name, "/test-%016zx", std::hash<std::string>{}(bytes));
        // Failing to write the kept copy fails the whole call before the image itself is written.
        if (!WriteFile(keepFolder + std::string(name), image)) return false;
    }
    if (!WriteFile(path, image)) return false;
    // The suite's images through every byte source, when asked (a run of its own, see
    // tests/CMakeLists.txt): a disagreement fails the test that wrote the image.
    const char* compareReads = std::getenv("VANTOR_TEST_COMPARE_READS");
    if (compareReads != nullptr && *compareReads != '\0') {
        // The comparison returns an empty string when every source agrees; any other text fails
        // the test, yet WriteImage still returns true.
        EXPECT_EQ(DisagreementBetweenSources(path, image), "");
    }
    return true;
}

// Example: actual "abcX" and expected "abcY" give: from byte 3: "X" instead of "Y". Each side
// shows at most 80 bytes.
std::string FirstDifference(const std::string& actual, const std::string& expected) {
    const size_t common = std::min(actual.size(), expected.size());
    size_t at = 0;
    while (at < common && actual[at] == expected[at]) ++at;
    // When one string is a prefix of the other, the scan stops at the shorter length, so only
    // equal lengths mean the strings are equal.
    if (at == actual.size() && at == expected.size()) return "";
    return "from byte " + std::to_string(at) + ": \"" + actual.substr(at, 80) + "\" instead of \"" +
           expected.substr(at, 80) + "\"";
}

std::string TemporaryPath(const std::string& suffix) {
    // The folder is created on the first call and removed when the process exits. The counter
    // gives each call a fresh name (image1, image2, …) with the suffix appended.
    static TemporaryDirectory directory;
    static int counter = 0;
    return directory.path + "/image" + std::to_string(++counter) + suffix;
}

namespace {

// The environment of this process with one variable set, for a child started with it.
std::vector<std::string> EnvironmentWith(const std::string& name, const std::string& value) {
    std::vector<std::string> variables;
    const std::string prefix = name + "=";
    // Every existing entry for the variable is dropped before the new one is appended, so the
    // child sees exactly one value.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, prefix.c_str(), prefix.size()) != 0) variables.push_back(*variable);
    }
    variables.push_back(prefix + value);
    return variables;
}

ToolResult RunProgramWithEnvironment(const std::vector<std::string>& argv, char* const* environment,
                                      const std::string& inputPath) {
    if (argv.empty()) return {-1, "no program to run"};
    int pipeEnds[2];
    // With O_CLOEXEC, the child holds neither pipe end except the copy made onto its standard
    // output. The pipe therefore reaches end of file once that copy and the parent's write end are
    // closed.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return {-1, "pipe failed"};
    // Standard output goes into the pipe, standard input comes from the file, standard error is kept.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    std::vector<char*> words;
    // posix_spawnp takes non-const char pointers; the strings are not changed through them.
    for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
    words.push_back(nullptr);
    pid_t child;
    const int spawnError = posix_spawnp(&child, words[0], &actions, nullptr, words.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawnError != 0) {
        ::close(pipeEnds[0]);
        return {-1, "cannot run " + argv[0] + ": " + std::strerror(spawnError)};
    }

    ToolResult result{-1, ""};
    char chunk[4096];
    for (;;) {
        // Reading continues until end of file. EINTR retries the read; any other error ends
        // reading and keeps what was gathered.
        const ssize_t got = ::read(pipeEnds[0], chunk, sizeof chunk);
        if (got > 0) {
            result.output.append(chunk, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeEnds[0]);
    int status;
    while (::waitpid(child, &status, 0) < 0) {
        // If waiting fails for any reason other than EINTR, the output gathered so far comes back
        // with status -1.
        if (errno != EINTR) return result;
    }
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    // A child killed by a signal reports 128 plus the signal number, as shells do: signal 11 gives
    // 139.
    if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
    return result;
}

// Runs the tool's command with these arguments. The tests write names and arguments in UTF-8, and
// a program run under Wine decodes its command line from the locale's character set: the tool
// gets the same locale whatever the caller's is.
ToolResult RunExternalTool(std::vector<std::string> command, const std::vector<std::string>& arguments,
                           const std::string& inputPath = "/dev/null") {
    // The command's own words come first, followed by the test's arguments.
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = EnvironmentWith("LC_ALL", "C.UTF-8");
    std::vector<char*> variables;
    // These pointers point into `environment`, which stays alive until the child has been started
    // and waited for.
    for (std::string& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);
    return RunProgramWithEnvironment(command, variables.data(), inputPath);
}

}  // namespace

// Unlike RunExternalTool, this passes the child this process's environment unchanged.
ToolResult RunProgram(const std::vector<std::string>& argv, const std::string& inputPath) {
    return RunProgramWithEnvironment(argv, environ, inputPath);
}

// Runs the tool in-process unless VANTOR_TEST_COMMAND names a program. The output keeps the line
// endings as written, and no failure line is recorded.
ToolResult RunToolUnconverted(const std::vector<std::string>& arguments) {
    RecordTestThatRunsTheTool();
    const std::vector<std::string> command = ExternalCommand();
    if (command.empty()) return RunInProcess(arguments);
    return RunExternalTool(command, arguments);
}

namespace {

// Collects every one-line failure message that RunTool has seen during the test process, with
// section numbers replaced by N.
std::set<std::string> failureLinesSeen;

// "Section 12 not valid." -> "Section N not valid."
std::string WithSectionNumberAsN(const std::string& line) {
    static const std::regex sectionNumber("Section [0-9]+ ");
    return std::regex_replace(line, sectionNumber, "Section N ");
}

void RecordFailureLine(const ToolResult& result) {
    const std::string afterBanner = std::string(kBanner) + "\n";
    // Only runs with status 1 whose output begins with the banner followed by a blank line are
    // considered.
    if (result.status != 1 || result.output.compare(0, afterBanner.size(), afterBanner) != 0) return;
    std::string line = result.output.substr(afterBanner.size());
    const std::string notValid = "File is not valid PE file. Error: ";
    // After the prefix is removed, a message that still holds a line break counts as more than one
    // line and is not recorded.
    if (line.compare(0, notValid.size(), notValid) == 0) {
        line.erase(0, notValid.size());
    } else if (!line.empty() && line.back() == '\n') {
        line.pop_back();
    } else {
        return;
    }
    if (line.find('\n') == std::string::npos) failureLinesSeen.insert(WithSectionNumberAsN(line));
}

}  // namespace

// Text-mode output is taken as the sign that the tool is the Windows build.
bool ToolIsWindowsProgram() { return ExternalOutputIsTextMode(); }

ToolResult RunTool(const std::vector<std::string>& arguments) {
    ToolResult result = RunToolUnconverted(arguments);
    // The output is converted before it is recorded, so failure lines are matched without CRs.
    if (ExternalOutputIsTextMode()) result.output = FromTextMode(result.output);
    RecordFailureLine(result);
    return result;
}

ToolResult RunJsonTool(const std::vector<std::string>& arguments, const std::string& input) {
    RecordTestThatRunsTheTool();
    // The JSON tool has its own variable. An external run gets its standard input from a .txt
    // temporary file.
    const std::vector<std::string> command = ExternalCommand("VANTOR_JSON_TEST_COMMAND");
    if (command.empty()) return RunJsonInProcess(arguments, input);
    const std::string inputPath = TemporaryPath(".txt");
    if (!WriteFile(inputPath, std::vector<uint8_t>(input.begin(), input.end()))) return {-1, "cannot write " + inputPath};
    return RunExternalTool(command, arguments, inputPath);
}

const std::set<std::string>& FailureLinesSeen() { return failureLinesSeen; }

// The line break as the tool's raw output shows it: CR LF in text mode.
std::string ToolLineBreak() { return ExternalOutputIsTextMode() ? "\r\n" : "\n"; }

ToolResult RunOnImage(const std::vector<uint8_t>& image, const std::string& option) {
    const std::string path = TemporaryPath();
    // A failed write comes back as status -1 with the reason as output, so the test's comparison
    // fails instead of the test aborting.
    if (!WriteImage(path, image)) return {-1, "cannot write " + path};
    return RunTool({path, option});
}

bool LoadImage(vantor::PeFile& pe, const std::vector<uint8_t>& image) {
    const std::string path = TemporaryPath();
    // Loading starts only if the write succeeded. The image file stays in the temporary folder
    // until the process exits.
    return WriteImage(path, image) && pe.LoadFile(path.c_str());
}

}  // namespace testing_support
