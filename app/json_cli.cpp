// SPDX-License-Identifier: Apache-2.0
#include "app/json_cli.h"

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/name_list.h"
#include "app/ordered_work.h"
#include "app/output_check.h"
#include "app/progress_line.h"
#include "json/json_report.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vantor {

namespace {

constexpr char kProgram[] = "vantor-json";
// More threads than this would only wait for the disk and each other.
constexpr unsigned kMostJobs = 1024;

std::string Usage() {
    return "Usage: vantor-json [OPTION]... FILE...\n"
           "Writes one JSON object per FILE, one per line, in the order given. A FILE of - reads\n"
           "file names from standard input, one per line.\n"
           "  -0, --null           names on standard input end with a zero byte, not a line break\n"
           "  -j, --jobs N         examine N files at a time (default: the number of processors)\n"
           "  --only QUESTIONS     answer only these questions, separated by commas:\n"
           "                       " + Questions::Names() + "\n"
           "  --progress           show a status line on standard error\n"
           "  --no-progress        never show it (default: show it when standard error is a terminal)\n"
           "  --                   every argument after it is a FILE\n"
           "  --help               show this text\n";
}

using Path = std::basic_string<PathChar>;

template <typename Char>
bool IsText(const Char* argument, const char* text) {
    for (; *text != '\0'; ++argument, ++text) {
        if (*argument != static_cast<Char>(*text)) return false;
    }
    return *argument == 0;
}

// An option's value: options are ASCII, and any other character becomes '?'.
template <typename Char>
std::string AsciiText(const Char* argument) {
    std::string text;
    for (; *argument != 0; ++argument) text += *argument > 0 && *argument < 0x80 ? static_cast<char>(*argument) : '?';
    return text;
}

#ifdef _WIN32
// A name read from standard input is UTF-8 text.
Path PathFromName(const std::string& name) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
    if (size <= 1) return L"";
    std::wstring path(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, path.data(), size);
    path.pop_back();
    return path;
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }
#else
Path PathFromName(const std::string& name) { return name; }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }
#endif

enum class ProgressChoice { kWhenTerminal, kShown, kHidden };

struct Options {
    unsigned jobs = 1;
    NameSeparator separator = NameSeparator::kLineBreak;
    Questions questions = Questions::All();
    ProgressChoice progress = ProgressChoice::kWhenTerminal;
    bool help = false;
    std::vector<const PathChar*> files;  // "-" for standard input
};

unsigned DefaultJobs() {
    const unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors < kMostJobs ? processors : kMostJobs;
}

// The options and files of the command line, or the complaint about them.
std::optional<Options> ParseArguments(int argc, const PathChar* const* argv, std::string& complaint) {
    Options options;
    options.jobs = DefaultJobs();
    bool optionsOver = false;
    for (int index = 1; index < argc; ++index) {
        const PathChar* argument = argv[index];
        if (optionsOver || argument[0] != '-' || argument[1] == 0) {
            options.files.push_back(argument);
            continue;
        }
        const std::string text = AsciiText(argument);
        // The value of an option that takes one: the next argument after the option alone, or
        // what follows `joined` in the same argument ("-j4", "--jobs=4").
        std::string value;
        bool valueMissing = false;
        const auto takesValue = [&](const std::string& name, const std::string& joined) {
            if (text == name) {
                valueMissing = index + 1 == argc;
                if (!valueMissing) value = AsciiText(argv[++index]);
                return true;
            }
            if (text.compare(0, joined.size(), joined) != 0) return false;
            value = text.substr(joined.size());
            return true;
        };
        if (text == "--") {
            optionsOver = true;
        } else if (text == "-0" || text == "--null") {
            options.separator = NameSeparator::kZeroByte;
        } else if (text == "--progress") {
            options.progress = ProgressChoice::kShown;
        } else if (text == "--no-progress") {
            options.progress = ProgressChoice::kHidden;
        } else if (text == "--help") {
            options.help = true;
        } else if (takesValue("-j", "-j") || takesValue("--jobs", "--jobs=")) {
            char* end = nullptr;
            const unsigned long count = std::strtoul(value.c_str(), &end, 10);
            if (valueMissing || value.empty() || *end != '\0' || value[0] == '-' || count < 1 || count > kMostJobs) {
                complaint =
                    "the number of jobs must be from 1 to " + std::to_string(kMostJobs) + ", not '" + value + "'";
                return std::nullopt;
            }
            options.jobs = static_cast<unsigned>(count);
        } else if (takesValue("--only", "--only=")) {
            std::string unknown;
            std::optional<Questions> questions = Questions::Named(value, unknown);
            if (valueMissing || !questions) {
                complaint = "no question is called '" + unknown + "'; the questions are " + Questions::Names();
                return std::nullopt;
            }
            options.questions = *questions;
        } else {
            complaint = "unknown option " + text;
            return std::nullopt;
        }
    }
    return options;
}

// One run over the files and lists of the command line.
class Run {
public:
    Run(const Options& options, std::FILE* in, std::FILE* out, std::FILE* err)
        : options_(options),
          names_(in, options.separator),
          out_(out),
          err_(err),
          progress_(err,
                    options.progress == ProgressChoice::kShown ||
                        (options.progress == ProgressChoice::kWhenTerminal && IsTerminal(err)),
                    KnownTotal(options.files)) {}

    // Examines every file; the exit status.
    int Examine() {
        RunInOrder<Path, FileDescription>(
            options_.jobs, [this](Path& path) { return NextFile(path); },
            [this](const Path& path) { return DescribeFile(path.c_str(), options_.questions); },
            [this](FileDescription& description) { return Write(description); });
        return failed_ ? 1 : 0;
    }

private:
    // The number of files, unless a list is read.
    static std::optional<uint64_t> KnownTotal(const std::vector<const PathChar*>& files) {
        for (const PathChar* file : files) {
            if (IsText(file, "-")) return std::nullopt;
        }
        return files.size();
    }

    // The next file to examine, from the command line or a list; false when there is none.
    bool NextFile(Path& path) {
        while (!over_) {
            if (readingList_) {
                std::string name;
                const NameList::Next next = names_.Read(name);
                if (next == NameList::Next::kName) {
                    path = PathFromName(name);
                    return Taken();
                }
                if (next == NameList::Next::kEnd) {
                    readingList_ = false;
                    continue;
                }
                progress_.Say(std::string(kProgram) + ": " + names_.Problem());
                failed_ = true;
                // A list that cannot be read on ends the run: what follows it is not examined.
                if (next == NameList::Next::kFailed) over_ = true;
                continue;
            }
            if (argument_ == options_.files.size()) break;
            const PathChar* file = options_.files[argument_++];
            if (IsText(file, "-")) {
                readingList_ = true;
                continue;
            }
            path = file;
            return Taken();
        }
        over_ = true;
        progress_.TotalKnown(taken_);
        return false;
    }

    bool Taken() {
        ++taken_;
        return true;
    }

    // Writes the file's object; false once output can no longer be written.
    bool Write(FileDescription& description) {
        if (!description.loaded) failed_ = true;
        progress_.FileDone(!description.loaded);
        std::string& line = description.json;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out_);
        // Each object goes out whole as soon as it is ready, and a failed write stops the run;
        // its complaint is not written over the status line.
        if (std::fflush(out_) != 0 || std::ferror(out_)) progress_.Erase();
        const bool written = FlushOutput(out_, kProgram, err_);
        if (!written) failed_ = true;
        return written;
    }

    const Options& options_;
    NameList names_;
    std::FILE* out_;
    std::FILE* err_;
    ProgressLine progress_;
    // Taken one call at a time (RunInOrder).
    size_t argument_ = 0;
    bool readingList_ = false;
    bool over_ = false;
    uint64_t taken_ = 0;
    std::atomic<bool> failed_{false};
};

}  // namespace

int RunVantorJson(int argc, const PathChar* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    std::string complaint;
    const std::optional<Options> options = ParseArguments(argc, argv, complaint);
    if (!options) {
        std::fprintf(err, "%s: %s\n%s", kProgram, complaint.c_str(), Usage().c_str());
        return 1;
    }
    if (options->help) {
        std::fputs(Usage().c_str(), out);
        return FlushOutput(out, kProgram, err) ? 0 : 1;
    }
    if (options->files.empty()) {
        std::fputs(Usage().c_str(), err);
        return 1;
    }
    return Run(*options, in, out, err).Examine();
}

}  // namespace vantor
