// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include "app/cli.h"
#include "app/output_check.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// Output that goes to a file or a pipe leaves in large blocks: a long report is then a few dozen
// writes instead of one per 4 KiB. A terminal keeps its line-at-a-time output. The buffer is our
// own: given none, the C library keeps the size it would have chosen anyway.
char outputBuffer[size_t{64} << 10];

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

void BufferOutputUnlessTerminal() {
    if (!IsTerminal(stdout)) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    BufferOutputUnlessTerminal();
    const int status = vantor::RunVantor(argc, argv, stdout);
    return vantor::FlushOutput(stdout, "vantor", stderr) ? status : 1;
}
#else
int main(int argc, char** argv) {
    BufferOutputUnlessTerminal();
    const int status = vantor::RunVantor(argc, argv, stdout);
    return vantor::FlushOutput(stdout, "vantor", stderr) ? status : 1;
}
#endif
