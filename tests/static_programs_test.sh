#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The statically linked programs need nothing of the machine's C library at run time: no program
# interpreter, no shared library, and, where strace is given, no file opened beyond those named
# on the command line and no socket (no locale, no character-set module, no name service):
#   static_programs_test.sh SAMPLE STRACE|"" VANTOR VANTOR_JSON
set -euo pipefail
sample=$1 strace=$2 vantor=$3 vantor_json=$4

fail() {
  echo "static_programs_test: $*" >&2
  exit 1
}

for program in "$vantor" "$vantor_json"; do
  # A static position-independent program has a dynamic section, but without a library in it.
  ! readelf --program-headers --wide "$program" | grep -q INTERP || fail "$program has a program interpreter"
  ! readelf --dynamic "$program" | grep -q NEEDED || fail "$program needs a shared library"
done
if [ -z "$strace" ]; then
  echo "static_programs_test: without strace, the files the programs open are not checked"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
missing="$work/missing.dll"
# Every question, an error (its text comes from the C library), the usage text and a list on
# standard input; in a locale other than C, which the programs must not load.
runs=(
  "$vantor $sample /v" "$vantor $sample /e" "$vantor $sample /i" "$vantor $sample /f"
  "$vantor $missing /v" "$vantor"
  "$vantor_json $sample $missing" "$vantor_json -"
)
for run in "${runs[@]}"; do
  read -r -a command <<<"$run"
  status=0
  printf '%s\n' "$sample" | LC_ALL=C.UTF-8 LANG=C.UTF-8 LANGUAGE=de \
    "$strace" -f -qq -o "$work/trace" -e trace=%file,%network "${command[@]}" >/dev/null 2>&1 || status=$?
  [ "$status" -le 1 ] || fail "$run exited with $status"
  # The start of a static position-independent program reads the link to its own file, and
  # vantor-json asks the kernel for the number of processors; calls on an open descriptor name no
  # path, and a call that one thread resumes was named when it began.
  touched=$(grep -v -e '^[0-9]* *execve(' -e 'readlink("/proc/self/exe"' -e '"/sys/devices/system/cpu/online"' \
    -e '([0-9]*, "",' -e ' resumed>' "$work/trace" |
    grep -v -F -e "\"$sample\"" -e "\"$missing\"" || true)
  [ -z "$touched" ] || fail "$run reaches beyond its files:"$'\n'"$touched"
done
echo "static_programs_test: $vantor and $vantor_json are static and open only the files they are given"
