// SPDX-License-Identifier: Apache-2.0
#include <cstdio>

#include "app/cli.h"
#include "app/output.h"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return vantor::FinishStandardOutput("vantor", RunVantor(argc, argv, stdout)); }
#else
int main(int argc, char** argv) { return vantor::FinishStandardOutput("vantor", RunVantor(argc, argv, stdout)); }
#endif
