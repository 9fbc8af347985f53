// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the input bytes become a file, and the whole tool runs on it with each of
// the four options, its reports going to a discarded stream; then vantor-json runs on it, and its
// line must be one valid JSON object.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/cli.h"
#include "app/json_cli.h"
#include "tests/support/source_comparison.h"

namespace {

std::string InputPath() {
    const char* folder = std::getenv("VANTOR_FUZZ_DIR");
    if (folder == nullptr || *folder == '\0') folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/vantor-fuzz-" + std::to_string(getpid()) + ".bin";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = InputPath();
    static std::FILE* const sink = std::fopen("/dev/null", "w");

    std::FILE* input = std::fopen(path.c_str(), "wb");
    if (input == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, input) != size) std::abort();
    std::fclose(input);

    for (const char* option : {"/v", "/e", "/i", "/f"}) {
        const char* argv[] = {"vantor", path.c_str(), option, nullptr};
        const int status = vantor::RunVantor(3, argv, sink);
        if (status != 0 && status != 1) std::abort();
    }

    char* json = nullptr;
    size_t jsonSize = 0;
    std::FILE* jsonOut = open_memstream(&json, &jsonSize);
    if (jsonOut == nullptr) std::abort();
    const char* argv[] = {"vantor-json", path.c_str(), nullptr};
    const int status = vantor::RunVantorJson(2, argv, nullptr, jsonOut, sink);
    std::fclose(jsonOut);
    const std::string line(json, jsonSize);
    std::free(json);
    if (status != 0 && status != 1) std::abort();
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    // parse() checks the UTF-8 of every string too; it throws nothing with exceptions turned off.
    if (!nlohmann::json::parse(line, nullptr, false).is_object()) std::abort();

    const std::string disagreement = testing_support::DisagreementBetweenSources(path, std::vector<uint8_t>(data, data + size));
    if (!disagreement.empty()) {
        std::fprintf(stderr, "%s\n", disagreement.c_str());
        std::abort();
    }
    return 0;
}
