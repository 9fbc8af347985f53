#include "tests/support/run_tool.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

#include "app/cli.h"
#include "tests/support/image_builder.h"
#include "tests/support/load_image.h"

namespace testing_support {

const char kBanner[] = "\nVantor v1.12 - Marrowby - https://vantor.example\n";
const char kUsage[] =
    "\nUsage: vantor.exe filename <options>\n"
    " /v    Validate PE file\n"
    " /e    Get exported functions from PE file\n"
    " /i    Get imported functions from PE file\n"
    " /f    Get file offset of entry point\n";

namespace {

struct TemporaryDirectory {
    std::string path;
    TemporaryDirectory() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vantor-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TemporaryDirectory() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

std::string TemporaryPath(const std::string& suffix) {
    static TemporaryDirectory directory;
    static int counter = 0;
    return directory.path + "/image" + std::to_string(++counter) + suffix;
}

ToolResult RunTool(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"vantor"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);

    std::FILE* out = std::tmpfile();
    if (out == nullptr) return {-1, "tmpfile failed"};
    ToolResult result;
    result.status = RunVantor(static_cast<int>(argv.size() - 1), argv.data(), out);
    std::rewind(out);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, out)) > 0) result.output.append(chunk, got);
    std::fclose(out);
    return result;
}

ToolResult RunOnImage(const std::vector<uint8_t>& image, const std::string& option) {
    const std::string path = TemporaryPath();
    if (!WriteFile(path, image)) return {-1, "cannot write " + path};
    return RunTool({path, option});
}

bool LoadImage(PeFile& pe, const std::vector<uint8_t>& image) {
    const std::string path = TemporaryPath();
    return WriteFile(path, image) && pe.LoadFile(path.c_str());
}

}  // namespace testing_support
