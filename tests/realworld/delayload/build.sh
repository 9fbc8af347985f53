#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds real delay-load images with Debian's clang, lld and llvm-dlltool for the mingw-w64 targets,
# x64 and x86, into the folder given: a program that delay-loads helper.dll (a function by name,
# one by ordinal) and imports from ws2_32.dll and oleaut32.dll by ordinal, and a DLL that
# delay-loads helper.dll and ws2_32.dll. The import libraries come from the .def files here.
# usage: build.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
declare -A machines=([x86_64]=i386:x86-64 [i686]=i386)
for arch in x86_64 i686; do
  libraries=$out/lib-$arch
  mkdir -p "$libraries"
  for def in helper ws2_32 oleaut32; do
    llvm-dlltool -m "${machines[$arch]}" -d "$here/$def.def" -l "$libraries/lib$def.a"
  done
  # lld finds libgcc where mingw-w64's GCC keeps it.
  libgcc=$(dirname "$("$arch-w64-mingw32-gcc-win32" -print-libgcc-file-name)")
  compile=(clang --target="$arch-w64-mingw32" -fuse-ld=lld -O1 -L"$libgcc" -L"$libraries")
  "${compile[@]}" "$here/program.c" -lhelper -lws2_32 -loleaut32 -Wl,--delayload=helper.dll \
    -o "$out/delayload-program-$arch.exe"
  "${compile[@]}" -shared "$here/library.c" -lhelper -lws2_32 -Wl,--delayload=helper.dll \
    -Wl,--delayload=ws2_32.dll -o "$out/delayload-library-$arch.dll"
  rm -r "$libraries"
done
