#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds images with load configurations with Debian's clang and lld, x64 and x86, into the folder
# given: for each kind, the newest structure and older ones that end at the fields of earlier
# releases (Size 0x48 up to the safe exception handlers, 0x5C up to the guard flags of x86 and
# 0x94 of x64, 0xA0 / 0x100 past the code integrity fields), all with Control Flow Guard's
# function table (/guard:cf) and, for x86, two safe exception handlers (/safeseh).
# usage: build.sh FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$1
mkdir -p "$out"
declare -A sizes=([x86_64]="0x94 0x100 320" [i686]="0x48 0x5C 0xA0 192")
declare -A options=([x86_64]="" [i686]="-Wl,/safeseh")
declare -A sources=([x86_64]=load_config64.S [i686]=load_config32.S)
for arch in x86_64 i686; do
  objects=$(mktemp -d)
  clang --target="$arch-pc-windows-msvc" -O1 -Xclang -cfguard-no-checks -c "$here/functions.c" -o "$objects/functions.obj"
  for size in ${sizes[$arch]}; do
    clang --target="$arch-pc-windows-msvc" -DSTRUCTURE_SIZE="$size" -c "$here/${sources[$arch]}" \
      -o "$objects/load_config.obj"
    # shellcheck disable=SC2086
    clang --target="$arch-pc-windows-msvc" -fuse-ld=lld -nostdlib -Wl,/entry:start -Wl,/guard:cf \
      ${options[$arch]} -Wl,/subsystem:console "$objects/functions.obj" "$objects/load_config.obj" \
      -o "$out/load-config-$arch-$size.exe"
  done
  rm -r "$objects"
done
