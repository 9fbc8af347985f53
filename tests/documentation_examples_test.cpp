// SPDX-License-Identifier: Apache-2.0
// Every example in README.md, in the pages doc/*.md and in the manual pages doc/*.1 is a real run.
// An example is a block
// whose first line is "$ PROGRAM ARGUMENTS" and whose following lines are the whole output,
// trailing blanks included; when the output ends without a newline, the shell's next prompt "$"
// follows its last line directly. In a Markdown page the block is an indented code block, in a manual
// page an .EX/.EE block. A command is vantor or vantor-json, or a pipeline, which runs in the shell.
// The command runs in the source's top folder, where samples/ lies, and
// its output must equal the block byte for byte. Beside the examples, every failure line that
// any test meets must be listed under DIAGNOSTICS in the manual page.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace {

struct Example {
    std::string where;  // file:line of the command
    std::vector<std::string> command;
    std::string output;
};

constexpr char kPrompt[] = "$ ";
constexpr char kMarkdownCodeIndent[] = "    ";

std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// The output the lines after the command stand for: each line ends with a newline, except a last
// line followed by the next prompt.
std::string OutputOf(std::vector<std::string> lines) {
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string output;
    for (const std::string& line : lines) output += line + "\n";
    if (output.size() >= 2 && output[output.size() - 2] == '$') output.resize(output.size() - 2);
    return output;
}

bool StartsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Indented code blocks whose first line is a command; empty lines belong to the block while more
// indented lines follow.
std::vector<Example> MarkdownExamples(const std::string& path, const std::string& name) {
    const std::vector<std::string> lines = ReadLines(path);
    const std::string commandStart = std::string(kMarkdownCodeIndent) + kPrompt;
    std::vector<Example> examples;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!StartsWith(lines[i], commandStart)) continue;
        Example example{name + ":" + std::to_string(i + 1), SplitAtBlanks(lines[i].substr(commandStart.size())), ""};
        std::vector<std::string> outputLines;
        size_t next = i + 1;
        for (; next < lines.size(); ++next) {
            if (lines[next].empty()) {
                outputLines.push_back("");
            } else if (StartsWith(lines[next], kMarkdownCodeIndent)) {
                outputLines.push_back(lines[next].substr(sizeof kMarkdownCodeIndent - 1));
            } else {
                break;
            }
        }
        example.output = OutputOf(outputLines);
        examples.push_back(example);
        i = next - 1;
    }
    return examples;
}

// The text a line of a manual page's example shows. Only the escapes that examples need are
// known; any other is kept, so that the comparison shows it.
std::string RoffText(const std::string& line) {
    std::string text;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            const char escape = line[i + 1];
            if (escape == '-' || escape == 'e' || escape == '&') {
                if (escape != '&') text += escape == 'e' ? '\\' : '-';
                ++i;
                continue;
            }
        }
        text += line[i];
    }
    return text;
}

// .EX/.EE blocks whose first line is a command.
std::vector<Example> ManualPageExamples(const std::string& path, const std::string& name) {
    const std::vector<std::string> lines = ReadLines(path);
    std::vector<Example> examples;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != ".EX" || !StartsWith(RoffText(lines[i + 1]), kPrompt)) continue;
        Example example{name + ":" + std::to_string(i + 2),
                        SplitAtBlanks(RoffText(lines[i + 1]).substr(sizeof kPrompt - 1)), ""};
        std::vector<std::string> outputLines;
        size_t next = i + 2;
        for (; next < lines.size() && lines[next] != ".EE"; ++next) outputLines.push_back(RoffText(lines[next]));
        example.output = OutputOf(outputLines);
        examples.push_back(example);
        i = next;
    }
    return examples;
}

// The failure lines that the manual page lists under DIAGNOSTICS: the bold tag of each item.
std::set<std::string> DiagnosticsOf(const std::string& path) {
    const std::vector<std::string> lines = ReadLines(path);
    std::set<std::string> documented;
    bool inDiagnostics = false;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (StartsWith(lines[i], ".SH ")) inDiagnostics = lines[i] == ".SH DIAGNOSTICS";
        if (!inDiagnostics || (lines[i] != ".TP" && lines[i] != ".TQ") || !StartsWith(lines[i + 1], ".B ")) continue;
        static const std::regex fontChange(R"(\\f[BIRP])");
        documented.insert(RoffText(std::regex_replace(lines[i + 1].substr(3), fontChange, "")));
    }
    return documented;
}

// Runs the command in the source's top folder, as the documentation does.
testing_support::ToolResult RunInSourceFolder(const std::vector<std::string>& command) {
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(VANTOR_SOURCE_DIR);
    testing_support::ToolResult result{-1, "no such program: " + command.front()};
    const std::vector<std::string> arguments(command.begin() + 1, command.end());
    if (std::find(command.begin(), command.end(), "|") != command.end()) {
        // A pipeline runs in the shell; its words stand as they were written, one blank apart, and
        // vantor-json is the built program, started through the build's emulator if it has one.
        std::string line;
        for (const std::string& word : command) {
            line += (line.empty() ? "" : " ") + (word == "vantor-json" ? std::string(VANTOR_JSON_PROGRAM_COMMAND) : word);
        }
        result = testing_support::RunProgram({"sh", "-c", line});
    } else if (command.front() == "vantor") {
        result = testing_support::RunTool(arguments);
    } else if (command.front() == "vantor-json") {
        result = testing_support::RunJsonTool(arguments);
    }
    std::filesystem::current_path(previous);
    return result;
}

// The documents that hold examples: README.md, every manual page, and every page in doc/ that
// holds one (the others, such as the library's API, show no command). README.md,
// doc/vantor-json.md and each manual page must hold examples, so that a change of the block format
// cannot leave one unchecked.
struct Document {
    std::string name;
    std::vector<Example> examples;
    bool mustHoldExamples;
};

std::vector<Document> DocumentedExamples() {
    const std::filesystem::path source(VANTOR_SOURCE_DIR);
    std::vector<Document> documents;
    documents.push_back({"README.md", MarkdownExamples((source / "README.md").string(), "README.md"), true});
    std::vector<std::filesystem::path> pages;
    for (const auto& entry : std::filesystem::directory_iterator(source / "doc")) pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    for (const auto& page : pages) {
        const std::string name = "doc/" + page.filename().string();
        if (page.extension() == ".1") documents.push_back({name, ManualPageExamples(page.string(), name), true});
        if (page.extension() == ".md") {
            documents.push_back({name, MarkdownExamples(page.string(), name), name == "doc/vantor-json.md"});
        }
    }
    return documents;
}

TEST(DocumentationExamples, EachIsTheRealOutputOfItsCommand) {
    const auto documents = DocumentedExamples();
    ASSERT_GE(documents.size(), 2u) << "README.md and at least one manual page";
    for (const auto& [name, examples, mustHoldExamples] : documents) {
        if (mustHoldExamples) {
            EXPECT_FALSE(examples.empty()) << name << " holds no example";
        }
        for (const Example& example : examples) {
            ASSERT_FALSE(example.command.empty()) << example.where;
            // The Windows build reads no archives, as the pages say beside their examples.
            const bool readsArchives =
                std::find(example.command.begin(), example.command.end(), "--archives") != example.command.end();
            if (readsArchives && testing_support::ToolIsWindowsProgram()) continue;
            EXPECT_EQ(RunInSourceFolder(example.command).output, example.output) << example.where;
        }
    }
}

// Every failure line that a test of this run has met, whatever the test, is listed under
// DIAGNOSTICS in the manual page: a new failure, or a changed text, cannot go undocumented.
class FailureLinesAreDocumented : public testing::Environment {
    void TearDown() override {
        const auto documented = DiagnosticsOf(std::string(VANTOR_SOURCE_DIR) + "/doc/vantor.1");
        for (const std::string& line : testing_support::FailureLinesSeen()) {
            EXPECT_EQ(documented.count(line), 1u) << "not listed under DIAGNOSTICS in doc/vantor.1: " << line;
        }
    }
};
testing::Environment* const kFailureLinesAreDocumented = testing::AddGlobalTestEnvironment(new FailureLinesAreDocumented);

TEST(DocumentationExamples, FailureLinesAreRecordedAsTheManualPageListsThem) {
    testing_support::RunTool({testing_support::TemporaryPath(".missing"), "/f"});
    testing_support::RunTool({testing_support::SamplePath("gapped.exe"), "/v"});
    testing_support::RunTool({testing_support::SamplePath("sample64.exe"), "/e"});
    const auto& seen = testing_support::FailureLinesSeen();
    for (const char* line : {"Error opening file", "Section N not valid.", "File has no export directory"}) {
        EXPECT_EQ(seen.count(line), 1u) << line;
    }
    const auto documented = DiagnosticsOf(std::string(VANTOR_SOURCE_DIR) + "/doc/vantor.1");
    EXPECT_EQ(documented.count("Section N not valid."), 1u);
    EXPECT_EQ(documented.count("No MZ header. Error loading PE headers."), 1u);
}

// The reading of the two forms, on examples written for the purpose: without it a parser that
// finds nothing, or drops trailing blanks, would let every document pass.
TEST(DocumentationExamples, ReadsBothFormsWithTrailingBlanksAndAMissingLastNewline) {
    const std::string markdown = testing_support::TemporaryPath(".md");
    std::ofstream(markdown) << "Text\n\n    $ vantor a.exe /v\n\n    line one  \n\n    last$\n\nText\n"
                               "    not an example\n\n    $ vantor b.dll  /e\n    done\n";
    const std::string page = testing_support::TemporaryPath(".1");
    std::ofstream(page) << ".EX\nVantor banner\n.EE\n.EX\n$ vantor \\-x c.exe\n\\&.dot \\e \\-\\-> \n.EE\n";

    const auto fromMarkdown = MarkdownExamples(markdown, "m");
    ASSERT_EQ(fromMarkdown.size(), 2u);
    EXPECT_EQ(fromMarkdown[0].where, "m:3");
    EXPECT_EQ(fromMarkdown[0].command, (std::vector<std::string>{"vantor", "a.exe", "/v"}));
    EXPECT_EQ(fromMarkdown[0].output, "\nline one  \n\nlast");
    EXPECT_EQ(fromMarkdown[1].command, (std::vector<std::string>{"vantor", "b.dll", "/e"}));
    EXPECT_EQ(fromMarkdown[1].output, "done\n");

    const auto fromPage = ManualPageExamples(page, "p");
    ASSERT_EQ(fromPage.size(), 1u);
    EXPECT_EQ(fromPage[0].where, "p:5");
    EXPECT_EQ(fromPage[0].command, (std::vector<std::string>{"vantor", "-x", "c.exe"}));
    EXPECT_EQ(fromPage[0].output, ".dot \\ --> \n");
}

}  // namespace
