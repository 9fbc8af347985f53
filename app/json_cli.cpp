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

#ifdef VANTOR_ARCHIVES
#include <fstream>
#include <memory>

#include "archive/archive_walk.h"
#include "json/archive_member_json.h"
#endif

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

#ifdef VANTOR_ARCHIVES
// A password file longer than this is refused: each password is tried on every encrypted member
// that the ones before it do not open, so a list much longer than the common passwords of sample
// exchanges would cost minutes per archive.
constexpr std::streamsize kLargestPasswordFile = 1 << 20;
#endif

std::string Usage() {
    return "Usage: vantor-json [OPTION]... FILE...\n"
           "Writes one JSON object per FILE, one per line, in the order given. A FILE of - reads\n"
           "file names from standard input, one per line.\n"
           "  -0, --null           names on standard input end with a zero byte, not a line break\n"
           "  -j, --jobs N         examine N files at a time (default: the number of processors)\n"
           "  --only QUESTIONS     answer only these questions, separated by commas:\n"
           "                       " + Questions::Names() + "\n"
#ifdef VANTOR_ARCHIVES
           "  --archives           a FILE that is an archive (zip, 7z, rar, tar, cpio, ISO 9660, cab, ar,\n"
           "                       lha) gives one object per member, in the archive's order\n"
           "  --archive-depth N    open archives inside archives N deep, 0 to " + std::to_string(kDeepestNesting) +
           " (default: 1)\n"
           "  --password WORD      a password for encrypted zip members; may be repeated\n"
           "  --password-file F    the passwords of file F, one per line\n"
           "  --skip-non-images    leave out members that do not start with MZ\n"
#else
           "  (--archives, which reads the members of archives, is not available in this build)\n"
#endif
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
    bool archives = false;
#ifdef VANTOR_ARCHIVES
    ArchiveSettings archiveSettings;
    const char* optionNeedingArchives = nullptr;  // the first option given that only --archives uses
#endif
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

#ifdef VANTOR_ARCHIVES
// Adds the passwords of a file, one per line (a line break is never part of one, nor is the
// carriage return of a CR LF line break; an empty line is no password); false, with the
// complaint, when the file cannot be read. The complaint names the file, never a password.
bool ReadPasswords(const char* file, std::vector<std::string>& passwords, std::string& complaint) {
    std::ifstream in(file, std::ios::binary);
    std::string text(static_cast<size_t>(kLargestPasswordFile) + 1, '\0');
    if (in) in.read(text.data(), kLargestPasswordFile + 1);
    if (!in && !in.eof()) {
        complaint = "cannot read the password file " + AsciiText(file);
        return false;
    }
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > static_cast<size_t>(kLargestPasswordFile)) {
        complaint = "the password file " + AsciiText(file) + " is longer than " + std::to_string(kLargestPasswordFile) + " bytes";
        return false;
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string password = text.substr(start, end - start);
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (!password.empty()) passwords.push_back(std::move(password));
        start = end + 1;
    }
    return true;
}
#endif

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
        } else if (text == "--archives") {
            options.archives = true;
#ifdef VANTOR_ARCHIVES
        } else if (text == "--skip-non-images") {
            options.archiveSettings.imagesOnly = true;
            if (options.optionNeedingArchives == nullptr) options.optionNeedingArchives = "--skip-non-images";
        } else if (takesValue("--archive-depth", "--archive-depth=")) {
            char* end = nullptr;
            const unsigned long depth = std::strtoul(value.c_str(), &end, 10);
            if (valueMissing || value.empty() || *end != '\0' || value[0] == '-' || depth > kDeepestNesting) {
                complaint = "the archive depth must be from 0 to " + std::to_string(kDeepestNesting) + ", not '" + value + "'";
                return std::nullopt;
            }
            options.archiveSettings.depth = static_cast<unsigned>(depth);
            if (options.optionNeedingArchives == nullptr) options.optionNeedingArchives = "--archive-depth";
        } else if (text == "--password" || text.compare(0, 11, "--password=") == 0) {
            // Taken from the argument itself: a password is bytes, not the ASCII of an option.
            const char* password = text == "--password" ? (index + 1 < argc ? argv[++index] : nullptr) : argument + 11;
            if (password == nullptr) {
                complaint = "--password needs a value";
                return std::nullopt;
            }
            options.archiveSettings.passwords.emplace_back(password);
            if (options.optionNeedingArchives == nullptr) options.optionNeedingArchives = "--password";
        } else if (text == "--password-file" || text.compare(0, 16, "--password-file=") == 0) {
            const char* file = text == "--password-file" ? (index + 1 < argc ? argv[++index] : nullptr) : argument + 16;
            if (file == nullptr || !ReadPasswords(file, options.archiveSettings.passwords, complaint)) {
                if (file == nullptr) complaint = "--password-file needs a file";
                return std::nullopt;
            }
            if (options.optionNeedingArchives == nullptr) options.optionNeedingArchives = "--password-file";
#endif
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
#ifdef VANTOR_ARCHIVES
    if (!options.archives && options.optionNeedingArchives != nullptr) {
        complaint = std::string(options.optionNeedingArchives) + " is for archives, and needs --archives";
        return std::nullopt;
    }
#else
    if (options.archives) {
        complaint = "--archives is not available in this build: it has no archive library";
        return std::nullopt;
    }
#endif
    return options;
}

// What one object is made from: a file, or a member of an archive file.
struct Input {
    Path path;
#ifdef VANTOR_ARCHIVES
    bool isMember = false;
    ArchiveMember member;
#endif
};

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
                    options.archives ? std::nullopt : KnownTotal(options.files)) {}

    // Examines every file; the exit status.
    int Examine() {
        RunInOrder<Input, FileDescription>(
            options_.jobs, [this](Input& input) { return NextInput(input); },
            [this](const Input& input) { return Describe(input); },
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

    FileDescription Describe(const Input& input) const {
#ifdef VANTOR_ARCHIVES
        if (input.isMember) return DescribeMember(input.path.c_str(), input.member, options_.questions);
#endif
        return DescribeFile(input.path.c_str(), options_.questions);
    }

    // The next object's input: the next member of the archive being walked, else the next file;
    // false when there is none. With --archives, a file that holds an archive gives its members
    // in its place (none, when it has no regular member).
    bool NextInput(Input& input) {
#ifdef VANTOR_ARCHIVES
        for (;;) {
            if (walk_) {
                input.isMember = walk_->Next(input.member);
                if (input.isMember) {
                    input.path = walkedFile_;
                    return true;
                }
                walk_.reset();
            }
            if (!NextFile(input.path)) return false;
            if (!options_.archives) return true;
            walk_ = ArchiveWalk::Open(input.path.c_str(), options_.archiveSettings);
            if (!walk_) return true;
            walkedFile_ = input.path;
        }
#else
        return NextFile(input.path);
#endif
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
#ifdef VANTOR_ARCHIVES
    std::unique_ptr<ArchiveWalk> walk_;  // of the archive file whose members are being taken
    Path walkedFile_;
#endif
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
