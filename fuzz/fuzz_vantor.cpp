// SPDX-License-Identifier: Apache-2.0
// libFuzzer target: the input bytes become a file, and the whole tool runs on it with each of
// the four options, its reports going to a discarded stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/cli.h"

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
    return 0;
}
