#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The real-world check of delay-load imports, bound imports and the import hash (import_tables.py)
# over the images of the packages named, the bundled samples, real delay-load images built here
# with clang, lld and llvm-dlltool (delayload/build.sh), and the crafted images of the import hash
# tests, whose values the tests hold as pefile's.
# usage: import_tables.sh VANTOR_JSON PACKAGE...
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/install-deps.sh clang lld llvm gcc-mingw-w64-x86-64-win32 gcc-mingw-w64-i686-win32 \
  mingw-w64-x86-64-dev mingw-w64-i686-dev python3-pefile
vantor_json=$1
shift
fixtures=$(mktemp -d)
trap 'rm -rf "$fixtures"' EXIT

bash tests/realworld/delayload/build.sh "$fixtures/toolchain"
bash scripts/build.sh >/dev/null
mkdir "$fixtures/crafted"
VANTOR_KEEP_TEST_IMAGES="$fixtures/crafted" build/tests/vantor_tests \
  --gtest_filter='ImportHash.*:DelayImports.BothDescriptorFormsGiveTheSameRvas:BoundImports.DllsWithForwarderReferences' >/dev/null

package_options=()
for package in "$@"; do package_options+=(--package "$package"); done
/usr/bin/python3 tests/realworld/import_tables.py --vantor-json "$vantor_json" "${package_options[@]}" \
  samples "$fixtures/toolchain" "$fixtures/crafted"
