#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the Windows zip from the two executables of the Windows build:
#   scripts/package-windows-zip.sh EXE64 EXE86 OUTDIR
# writes OUTDIR/vantor-<version>-windows.zip holding x64/vantor.exe, x86/vantor.exe, the
# vantor-json.exe that lies beside each of them, and README.md. Each executable must be a PE image
# for its own machine (x64: 0x8664, x86: 0x14C), so that the two builds cannot be swapped by mistake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ $# -ne 3 ]; then
  echo "usage: $0 EXE64 EXE86 OUTDIR" >&2
  exit 2
fi
exe64=$1
exe86=$2
outdir=$3

# The Machine field of a PE image in hex (8664, 014c...), or nothing when the file is no PE image.
machine_of() {
  local file=$1 lfanew
  [ "$(od -An -tx1 -N2 "$file" | tr -d ' ')" = 4d5a ] || return 0
  lfanew=$(od -An -tu4 --endian=little -j60 -N4 "$file" | tr -d ' ')
  [ "$(od -An -tx1 -j"$lfanew" -N4 "$file" | tr -d ' ')" = 50450000 ] || return 0
  od -An -tx2 --endian=little -j$((lfanew + 4)) -N2 "$file" | tr -d ' '
}

expect_machine() {
  local file=$1 machine=$2 label=$3
  [ -f "$file" ] || { echo "$0: no such file: $file" >&2; exit 1; }
  local found
  found=$(machine_of "$file")
  if [ "$found" != "$machine" ]; then
    echo "$0: $file is not an $label executable (machine '${found:-not a PE image}', expected $machine)" >&2
    exit 1
  fi
}

json64="$(dirname "$exe64")/vantor-json.exe"
json86="$(dirname "$exe86")/vantor-json.exe"
expect_machine "$exe64" 8664 x64
expect_machine "$json64" 8664 x64
expect_machine "$exe86" 014c x86
expect_machine "$json86" 014c x86

version=$(bash "$root/scripts/version.sh")
mkdir -p "$outdir"
zip_path="$(cd "$outdir" && pwd)/vantor-$version-windows.zip"

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
mkdir "$staging/x64" "$staging/x86"
cp "$exe64" "$staging/x64/vantor.exe"
cp "$exe86" "$staging/x86/vantor.exe"
cp "$json64" "$staging/x64/vantor-json.exe"
cp "$json86" "$staging/x86/vantor-json.exe"
cp "$root/README.md" "$staging/README.md"
rm -f "$zip_path"
(cd "$staging" && cmake -E tar cf "$zip_path" --format=zip README.md x64/vantor.exe x64/vantor-json.exe \
  x86/vantor.exe x86/vantor-json.exe)
echo "$zip_path"
