// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include "app/json_cli.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

// JSON Lines end each line with LF alone, on Windows too: standard output is written in binary mode.
int wmain(int argc, wchar_t** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    return vantor::RunVantorJson(argc, argv, stdin, stdout, stderr);
}
#else
int main(int argc, char** argv) { return vantor::RunVantorJson(argc, argv, stdin, stdout, stderr); }
#endif
