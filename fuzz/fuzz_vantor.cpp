// SPDX-License-Identifier: Apache-2.0
// libFuzzer target of one family of readers (fuzz/families.txt), built once per family with its
// questions and options: the input bytes become a file, the whole tool runs on it with each of
// the family's options, its reports going to a discarded stream; then vantor-json answers the
// family's questions about it, and its line must be one valid JSON object; and every byte source
// must give the same answers. The archives family also walks the input as an archive, and each
// member's object must be one valid JSON object too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/cli.h"
#include "app/json_cli.h"
#include "json/json_report.h"
#include "tests/support/source_comparison.h"

#ifdef VANTOR_FUZZ_ARCHIVE_WALK
#include "archive/archive_walk.h"
#include "json/archive_member_json.h"
#endif

namespace {

// VANTOR_FUZZ_QUESTIONS: vantor-json's --only list; VANTOR_FUZZ_OPTIONS: vantor's options,
// comma-separated, or empty.
constexpr char kQuestions[] = VANTOR_FUZZ_QUESTIONS;
constexpr char kOptions[] = VANTOR_FUZZ_OPTIONS;

std::string InputPath() {
    const char* folder = std::getenv("VANTOR_FUZZ_DIR");
    if (folder == nullptr || *folder == '\0') folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/vantor-fuzz-" + std::to_string(getpid()) + ".bin";
}

std::vector<std::string> Options() {
    std::vector<std::string> options;
    for (const char* at = kOptions; *at != '\0';) {
        const char* comma = std::strchr(at, ',');
        const size_t length = comma != nullptr ? static_cast<size_t>(comma - at) : std::strlen(at);
        options.emplace_back(at, length);
        at += length + (comma != nullptr ? 1 : 0);
    }
    return options;
}

vantor::Questions FamilyQuestions() {
    std::string unknown;
    const std::optional<vantor::Questions> questions = vantor::Questions::Named(kQuestions, unknown);
    if (!questions) {
        std::fprintf(stderr, "fuzz: no question is called '%s'\n", unknown.c_str());
        std::abort();
    }
    return *questions;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = InputPath();
    static std::FILE* const sink = std::fopen("/dev/null", "w");
    static const std::vector<std::string> options = Options();
    static const vantor::Questions questions = FamilyQuestions();

    std::FILE* input = std::fopen(path.c_str(), "wb");
    if (input == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, input) != size) std::abort();
    std::fclose(input);

    for (const std::string& option : options) {
        const char* argv[] = {"vantor", path.c_str(), option.c_str(), nullptr};
        const int status = vantor::RunVantor(3, argv, sink);
        if (status != 0 && status != 1) std::abort();
    }

    char* json = nullptr;
    size_t jsonSize = 0;
    std::FILE* jsonOut = open_memstream(&json, &jsonSize);
    if (jsonOut == nullptr) std::abort();
    const char* argv[] = {"vantor-json", "--only", kQuestions, path.c_str(), nullptr};
    const int status = vantor::RunVantorJson(4, argv, nullptr, jsonOut, sink);
    std::fclose(jsonOut);
    const std::string line(json, jsonSize);
    std::free(json);
    if (status != 0 && status != 1) std::abort();
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    // parse() checks the UTF-8 of every string too; it throws nothing with exceptions turned off.
    if (!nlohmann::json::parse(line, nullptr, false).is_object()) std::abort();

#ifdef VANTOR_FUZZ_ARCHIVE_WALK
    // Limits far below the program's, so that an input that expands as far as they allow still
    // runs in a fraction of the fuzzer's time limit.
    vantor::ArchiveSettings settings;
    settings.depth = vantor::kDeepestNesting;
    settings.passwords = {"password"};
    settings.largestMember = 1 << 20;
    settings.leastBudget = 8 << 20;
    if (const auto walk = vantor::ArchiveWalk::Open(path.c_str(), settings)) {
        vantor::ArchiveMember member;
        while (walk->Next(member)) {
            const std::string object = vantor::DescribeMember(path.c_str(), member, questions).json;
            if (!nlohmann::json::parse(object, nullptr, false).is_object()) std::abort();
        }
    }
#endif

    const std::string disagreement =
        testing_support::DisagreementBetweenSources(path, std::vector<uint8_t>(data, data + size), questions);
    if (!disagreement.empty()) {
        std::fprintf(stderr, "%s\n", disagreement.c_str());
        std::abort();
    }
    return 0;
}
