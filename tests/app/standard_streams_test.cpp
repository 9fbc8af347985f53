// SPDX-License-Identifier: Apache-2.0
// The built program as scripts run it: input streamed through a pipe or FIFO, and output whose
// writes fail or whose reader goes away. Each case runs a bash command line with the program.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "builder/export_builder.h"
#include "builder/image_builder.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_cases.h"
#include "tests/support/run_tool.h"

namespace {

using testing_support::ExpectEachRun;
using testing_support::kBanner;
using testing_support::RunProgram;
using testing_support::SamplePath;
using testing_support::TemporaryPath;
using testing_support::ToolResult;
using vantor::builder::ExportBuilder;
using vantor::builder::ImageBuilder;
using vantor::builder::PlaceExportDirectory;
using vantor::builder::WriteFile;

// Runs `script` with bash: "$1" is the program, and the words after it follow as "$2", "$3"...
// The program is started through the build's emulator where it has one: the script starts with
// a function that runs the program's command, and "$1" names that function; vantor_json_program
// runs vantor-json alike.
// A script still running after `seconds` is ended with every process it started (status 124):
// a program that refuses a FIFO would leave its writer waiting for ever, and one that waits for a
// writer who has come and gone would wait for ever itself.
ToolResult RunScript(const std::string& script, const std::vector<std::string>& words, int seconds = 120) {
    const std::string programs = "vantor_program() { " VANTOR_PROGRAM_COMMAND " \"$@\"; }\n"
                                 "vantor_json_program() { " VANTOR_JSON_PROGRAM_COMMAND " \"$@\"; }\n";
    std::vector<std::string> argv{"timeout", std::to_string(seconds), "bash", "-c", programs + script, "bash",
                                  "vantor_program"};
    argv.insert(argv.end(), words.begin(), words.end());
    return RunProgram(argv);
}

// An empty folder of its own, for TMPDIR.
std::string EmptyFolder() {
    const std::string folder = TemporaryPath(".tmp");
    std::filesystem::create_directory(folder);
    return folder;
}

bool IsEmptyFolder(const std::string& folder) {
    std::error_code error;
    return std::filesystem::is_empty(folder, error) && !error;
}

std::string WriteImage(const std::vector<uint8_t>& bytes) {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteFile(path, bytes));
    return path;
}

// An image with long runs of zeros inside it and at its end, which a copy of a stream must keep:
// its last section's raw data ends at the end of the file, so a shorter copy fails /v.
std::string ImageWithZeroRuns() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    ExportBuilder exports(0x2000);
    exports.AddName("Alpha", exports.AddFunction(0x1000));
    image.AddSection(".edata", 0x2000, 0x1000, 0x600, 0x200, 0x40000040);
    PlaceExportDirectory(image, 0x2000, exports.Build());
    image.AddSection(".data", 0x3000, 0x80000, 0x800, 0x80000, 0xC0000040);
    image.PlaceU32(0x800 + 0x30000, 0xDEADBEEF);  // one value between two runs of 192 KiB and more
    return WriteImage(image.Build());
}

// A DLL whose /e report is far longer than any output buffer or pipe.
std::string ImageWithLongReport() {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
    ExportBuilder exports(0x2000);
    for (int i = 0; i < 5000; ++i) exports.AddName("Function" + std::to_string(i), exports.AddFunction(0x1000));
    const std::vector<uint8_t> directory = exports.Build();
    const auto rawSize = static_cast<uint32_t>((directory.size() + 0x1FF) & ~size_t{0x1FF});
    image.AddSection(".edata", 0x2000, rawSize, 0x600, rawSize, 0x40000040);
    PlaceExportDirectory(image, 0x2000, directory);
    return WriteImage(image.Build());
}

struct StreamWay {
    const char* name;
    const char* script;  // "$2" is the file, "$3" the option, "$4" an empty folder for a FIFO, "$5" TMPDIR
};

// Each way a stream reaches the program, against the same file named directly.
TEST(StreamedInput, PipesAndFifosGiveTheReportOfTheFileNamedDirectly) {
    const StreamWay ways[] = {
        {"a pipe on /dev/stdin", R"(cat "$2" | "$1" /dev/stdin "$3")"},
        {"standard input from a pipe, named /dev/stdin", R"("$1" /dev/stdin "$3" < <(cat "$2"))"},
        {"process substitution", R"("$1" <(cat "$2") "$3")"},
        {"a FIFO whose writer comes after the program opens it",
         R"(mkfifo "$4/fifo" || exit 99
            timeout 10 sh -c 'sleep 0.3; cat "$1" > "$2"' writer "$2" "$4/fifo" &
            "$1" "$4/fifo" "$3"; status=$?; wait; exit $status)"},
    };
    const std::string notPe = WriteImage(std::vector<uint8_t>(300, 'x'));
    for (const std::string& file : {SamplePath("sample32.dll"), SamplePath("sample64.exe"), ImageWithZeroRuns(), notPe}) {
        for (const char* option : {"/v", "/e", "/i", "/f"}) {
            const ToolResult direct = RunScript(R"("$1" "$2" "$3")", {file, option});
            for (const StreamWay& way : ways) {
                SCOPED_TRACE(file + " " + option + ", " + way.name);
                const std::string temporary = EmptyFolder();
                const std::string fifoFolder = EmptyFolder();
                const ToolResult streamed = RunScript("export TMPDIR=\"$5\"; " + std::string(way.script),
                                                      {file, option, fifoFolder, temporary});
                EXPECT_EQ(streamed.output, direct.output);
                EXPECT_EQ(streamed.status, direct.status);
                EXPECT_TRUE(IsEmptyFolder(temporary)) << "a copy was left in TMPDIR";
            }
        }
    }
    // What the comparison rests on: the image with zero runs is read in full.
    EXPECT_EQ(RunScript(R"("$1" "$2" /v)", {ImageWithZeroRuns()}).output, std::string(kBanner) + "\nFile is valid PE file\n");
}

// The writer first, as scripts start them: the program must answer however the two interleave.
// That the writer has written everything and gone before the program opens the FIFO is made
// certain by the script, which holds the FIFO open for reading meanwhile: a FIFO keeps its bytes
// only while a reader holds it.
TEST(StreamedInput, AFifoWhoseWriterCameFirstIsExamined) {
    const StreamWay ways[] = {
        {"the writer has written everything and gone",
         R"(mkfifo "$4/fifo" || exit 99
            exec 3<>"$4/fifo" 4<"$4/fifo"  # a reader and writer, then a reader alone
            cat "$2" >&3 || exit 99        # the file fits in the FIFO's buffer
            exec 3>&-
            "$1" "$4/fifo" "$3")"},
        {"the writer waits for a reader",
         R"(mkfifo "$4/fifo" || exit 99
            cat "$2" > "$4/fifo" &
            "$1" "$4/fifo" "$3"; status=$?; wait; exit $status)"},
    };
    const std::string file = SamplePath("sample32.dll");
    for (const char* option : {"/e", "/i"}) {
        const ToolResult direct = RunScript(R"("$1" "$2" "$3")", {file, option});
        for (const StreamWay& way : ways) {
            SCOPED_TRACE(std::string(option) + ", " + way.name);
            const ToolResult streamed = RunScript(way.script, {file, option, EmptyFolder()}, 20);
            EXPECT_EQ(streamed.output, direct.output);
            EXPECT_EQ(streamed.status, direct.status);
        }
    }
}

struct StreamCase {
    const char* name;
    const char* script;  // "$2" is an empty folder for TMPDIR, "$3" an empty file, "$4" a 2 GiB file, "$5" a DLL
    std::string output;  // after the banner
    int status;
};

TEST(StreamedInput, StreamsAreRefusedAsFilesAreAndNothingIsLeftBehind) {
    const std::string sample = SamplePath("sample32.dll");
    const std::string tooLarge = "\nFile too large for PE. Error loading PE headers.\n";
    const std::string tooSmall = "\nFile too small for PE. Error loading PE headers.\n";
    const std::string notOpened = "\nError opening file\n";
    const std::string entryPoint = "\nFile offset of entry point: 1024\n";
    const std::string largeFile = TemporaryPath(".large");
    const std::string emptyFile = TemporaryPath(".empty");
    ASSERT_TRUE(WriteFile(emptyFile, {}));
    // A sparse file of 2^31 bytes costs no disk.
    ASSERT_TRUE(WriteFile(largeFile, {}));
    ASSERT_EQ(::truncate(largeFile.c_str(), 0x80000000LL), 0);
    const StreamCase cases[] = {
        {"an empty stream", R"(: | TMPDIR="$2" "$1" /dev/stdin /i)", tooSmall, 1},
        {"an empty file", R"("$1" "$3" /i)", tooSmall, 1},
        // Zeros from a generator: the copy skips them, and stops at the limit.
        {"a stream one byte over 2^31 - 1", R"(head -c 2147483648 /dev/zero | TMPDIR="$2" "$1" /dev/stdin /v)",
         tooLarge, 1},
        {"a file one byte over 2^31 - 1", R"("$1" "$4" /v)", tooLarge, 1},
        {"a stream without a folder for its copy", R"(cat "$5" | TMPDIR="$2/missing" "$1" /dev/stdin /f)", notOpened, 1},
        // The file-size limit (ulimit -f, in KiB) holds the copy too: past it a write would end
        // the program by SIGXFSZ.
        {"a stream past the file-size limit", R"(ulimit -f 4; head -c 100000 /dev/urandom | TMPDIR="$2" "$1" /dev/stdin /f)",
         notOpened, 1},
        {"zeros past the file-size limit", R"(ulimit -f 4; head -c 100000 /dev/zero | TMPDIR="$2" "$1" /dev/stdin /f)",
         notOpened, 1},
        {"a stream one byte past the file-size limit",
         R"(ulimit -f 4; { cat "$5"; echo; } | TMPDIR="$2" "$1" /dev/stdin /f)", notOpened, 1},
        {"a stream as long as the file-size limit", R"(ulimit -f 4; cat "$5" | TMPDIR="$2" "$1" /dev/stdin /f)",
         entryPoint, 0},
        {"a regular file is never copied", R"(TMPDIR="$2/missing" "$1" "$5" /f)", entryPoint, 0},
        {"without TMPDIR the copy goes to /tmp", R"(unset TMPDIR; cat "$5" | "$1" /dev/stdin /f)", entryPoint, 0},
        {"a character device", R"(TMPDIR="$2" "$1" /dev/null /f)", notOpened, 1},
        {"a directory", R"(TMPDIR="$2" "$1" "$2" /f)", notOpened, 1},
    };
    const auto run = [&](const StreamCase& c) {
        const std::string temporary = EmptyFolder();
        const ToolResult result = RunScript(c.script, {temporary, emptyFile, largeFile, sample});
        EXPECT_TRUE(IsEmptyFolder(temporary)) << "a copy was left in TMPDIR";
        return result;
    };
    ExpectEachRun(cases, run, kBanner);
}

struct BatchCase {
    const char* name;
    const char* script;  // run in an empty folder, with an empty TMPDIR; "$2" is a DLL
    std::string firstObject;  // the object of the file before the DLL's
    int status;
};

// The object vantor-json writes for a file that it cannot open.
std::string ObjectOfFailure(const std::string& file, const std::string& error, const std::string& reason = "") {
    const std::string reasonMember = reason.empty() ? "" : R"(,"reason":")" + reason + "\"";
    return R"({"file":")" + file + R"(","error":")" + error + R"(","code":"unreadable")" + reasonMember + "}\n";
}

// vantor-json, named a file it cannot examine among others, says why in that file's object and goes
// on to the next file.
TEST(StreamedInput, NoFileStopsABatch) {
    const std::string sample = SamplePath("sample32.dll");
    const std::string sampleObject = RunScript(R"(vantor_json_program "$2")", {sample}).output;
    const std::string notOpened = "Error opening file";
    const std::string noWriter = "FIFO has no writer. Error opening file";
    const std::string notFileOrStream = "Not a regular file or stream";  // never opened to ask why
    const BatchCase cases[] = {
        {"a stream past the file-size limit",
         R"(ulimit -f 4; head -c 100000 /dev/urandom | vantor_json_program /dev/stdin "$2")",
         ObjectOfFailure("/dev/stdin", notOpened), 1},
        {"a stream past the file-size limit, named on standard input",
         R"(ulimit -f 4; printf '/dev/fd/3\n%s\n' "$2" | vantor_json_program - 3< <(head -c 100000 /dev/urandom))",
         ObjectOfFailure("/dev/fd/3", notOpened), 1},
        // A batch never waits for a FIFO's writer.
        {"a FIFO without a writer", R"(mkfifo fifo && vantor_json_program fifo "$2")",
         ObjectOfFailure("fifo", noWriter), 1},
        {"a FIFO without a writer, named on standard input",
         R"(mkfifo fifo && printf 'fifo\n%s\n' "$2" | vantor_json_program -)", ObjectOfFailure("fifo", noWriter), 1},
        {"a FIFO whose writer has written everything and gone",
         R"(mkfifo fifo && exec 3<>fifo 4<fifo && cat "$2" >&3 && exec 3>&- && vantor_json_program fifo "$2")",
         R"({"file":"fifo")" + sampleObject.substr(sampleObject.find(',')), 0},
        {"a socket",
         R"(/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' socket &&
            vantor_json_program socket "$2")",
         ObjectOfFailure("socket", notOpened, notFileOrStream), 1},
        {"a character device", R"(vantor_json_program /dev/null "$2")",
         ObjectOfFailure("/dev/null", notOpened, notFileOrStream), 1},
    };
    for (const BatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string temporary = EmptyFolder();
        const ToolResult result =
            RunScript(std::string(R"(cd "$3" && export TMPDIR="$4" || exit 99; )") + c.script,
                      {sample, EmptyFolder(), temporary}, 20);
        EXPECT_EQ(result.output, c.firstObject + sampleObject);
        EXPECT_EQ(result.status, c.status);
        EXPECT_TRUE(IsEmptyFolder(temporary)) << "a copy was left in TMPDIR";
    }
}

struct WriteFailureCase {
    const char* name;
    const char* script;  // "$2" is the file, "$3" the option; standard error is the output
    std::string file;
    const char* option;
    std::string errors;
    int status;
};

// A report that does not reach its reader in full must not pass for success.
TEST(StandardOutput, FailedWritesEndWithStatusOneAndOneLine) {
    const std::string noSpace = "vantor: error writing standard output: No space left on device\n";
    const std::string sample = SamplePath("sample32.dll");
    const std::string longReport = ImageWithLongReport();
    const WriteFailureCase cases[] = {
        {"a short report to a full device", R"("$1" "$2" "$3" 2>&1 >/dev/full)", sample, "/e", noSpace, 1},
        {"a report longer than any buffer to a full device", R"("$1" "$2" "$3" 2>&1 >/dev/full)", longReport, "/e",
         noSpace, 1},
        {"a failure line to a full device", R"("$1" "$2" "$3" 2>&1 >/dev/full)", sample + ".missing", "/e", noSpace, 1},
        {"the usage text to a full device", R"("$1" "$2" "$3" 2>&1 >/dev/full)", sample, "/x", noSpace, 1},
        {"a closed standard output", R"("$1" "$2" "$3" 2>&1 >&-)", sample, "/f",
         "vantor: error writing standard output: Bad file descriptor\n", 1},
        {"a report that is written", R"("$1" "$2" "$3" 2>&1 >/dev/null)", longReport, "/e", "", 0},
        // The reader stops early: the program ends by SIGPIPE, or with status 1 where SIGPIPE is
        // ignored, and says nothing either way.
        {"a reader that goes away", R"({ "$1" "$2" "$3" | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}"; } 2>&1)",
         longReport, "/e", "", 128 + SIGPIPE},
        {"a reader that goes away, SIGPIPE ignored",
         R"(trap '' PIPE; { "$1" "$2" "$3" | head -c 100 >/dev/null; exit "${PIPESTATUS[0]}"; } 2>&1)", longReport,
         "/e", "", 1},
    };
    for (const WriteFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolResult result = RunScript(c.script, {c.file, c.option});
        EXPECT_EQ(result.output, c.errors);
        EXPECT_EQ(result.status, c.status);
    }
}

}  // namespace
