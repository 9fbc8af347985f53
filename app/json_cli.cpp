// SPDX-License-Identifier: Apache-2.0
#include "app/json_cli.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "app/output_check.h"
#include "json/json_report.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantor {

namespace {

constexpr char kProgram[] = "vantor-json";
constexpr char kUsage[] =
    "Usage: vantor-json FILE...\n"
    "Writes one JSON object per FILE, one per line. A FILE of - reads file names from standard\n"
    "input, one per line.\n";

template <typename Char>
bool IsText(const Char* argument, const char* text) {
    for (; *text != '\0'; ++argument, ++text) {
        if (*argument != static_cast<Char>(*text)) return false;
    }
    return *argument == 0;
}

#ifdef _WIN32
// Windows holds file names as UTF-16; the object shows them as the same text in UTF-8.
std::string FileNameText(const wchar_t* name) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

// A name read from standard input is UTF-8 text.
std::wstring PathFromLine(const std::string& line) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, nullptr, 0);
    if (size <= 1) return L"";
    std::wstring path(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.c_str(), -1, path.data(), size);
    path.pop_back();
    return path;
}
#else
// A file name is bytes; the object shows them as any other byte string.
std::string FileNameText(const char* name) { return BytesAsText(name); }

std::string PathFromLine(const std::string& line) { return line; }
#endif

// Reads one line without its line break; false at the end of the input. A zero byte in a line
// ends the name there, as it ends any name the system is given.
bool ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    for (int c; (c = std::getc(in)) != EOF;) {
        if (c == '\n') return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

class Run {
public:
    Run(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    // Writes the file's object; false once output can no longer be written.
    bool Examine(const PathChar* fileName) {
        FileDescription description = DescribeFile(fileName, FileNameText(fileName));
        if (!description.loaded) allLoaded_ = false;
        std::string& line = description.json;
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), out_);
        // Each object goes out whole as soon as it is ready, and a failed write stops the run.
        return FlushOutput(out_, kProgram, err_);
    }

    // The files named on `in`, one per line; empty lines name none.
    bool ExamineNamesFrom(std::FILE* in) {
        std::string line;
        while (ReadLine(in, line)) {
            if (line.empty()) continue;
            if (!Examine(PathFromLine(line).c_str())) return false;
        }
        if (std::ferror(in)) {
            std::fprintf(err_, "%s: error reading standard input: %s\n", kProgram, std::strerror(errno));
            allLoaded_ = false;
        }
        return true;
    }

    bool AllLoaded() const { return allLoaded_; }

private:
    std::FILE* out_;
    std::FILE* err_;
    bool allLoaded_ = true;
};

}  // namespace

int RunVantorJson(int argc, const PathChar* const* argv, std::FILE* in, std::FILE* out, std::FILE* err) {
    if (argc < 2) {
        std::fputs(kUsage, err);
        return 1;
    }
    if (argc == 2 && IsText(argv[1], "--help")) {
        std::fputs(kUsage, out);
        return FlushOutput(out, kProgram, err) ? 0 : 1;
    }
    Run run(out, err);
    for (int index = 1; index < argc; ++index) {
        const bool written = IsText(argv[index], "-") ? run.ExamineNamesFrom(in) : run.Examine(argv[index]);
        if (!written) return 1;
    }
    return run.AllLoaded() ? 0 : 1;
}

}  // namespace vantor
