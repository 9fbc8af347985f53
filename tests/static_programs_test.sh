#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The statically linked program needs nothing of the machine's C library at run time: no program
# interpreter, no shared library. vantor-json, which links OpenSSL's libcrypto (a library that
# cannot be linked into a fully static program), needs the shared C library alone: libcrypto and
# the C++ runtime are linked in. Where strace is given, neither opens a file beyond those named on
# the command line and the C library, nor a socket (no locale, no character-set module, no name
# service, no OpenSSL configuration):
#   static_programs_test.sh SAMPLE STRACE|"" VANTOR VANTOR_JSON
set -euo pipefail
sample=$1 strace=$2 vantor=$3 vantor_json=$4

fail() {
  echo "static_programs_test: $*" >&2
  exit 1
}

# A static position-independent program has a dynamic section, but without a library in it.
! readelf --program-headers --wide "$vantor" | grep -q INTERP || fail "$vantor has a program interpreter"
! readelf --dynamic "$vantor" | grep -q NEEDED || fail "$vantor needs a shared library"
needed=$(readelf --dynamic "$vantor_json" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
  grep -v -x -e 'libc\.so\.6' -e 'libm\.so\.6' -e 'ld-linux.*\.so\.[0-9]*' || true)
[ -z "$needed" ] || fail "$vantor_json needs more than the C library: $needed"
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
  # The start of a static position-independent program reads the link to its own file, the
  # dynamic loader of vantor-json its cache and the C library, and vantor-json asks the
  # kernel for the number of processors; calls on an open descriptor name no
  # path, and a call that one thread resumes was named when it began.
  touched=$(grep -v -e '^[0-9]* *execve(' -e 'readlink("/proc/self/exe"' -e '"/sys/devices/system/cpu/online"' \
    -e '([0-9]*, "",' -e ' resumed>' -e '"/etc/ld.so.\(cache\|preload\)"' -e '/lib[^"]*\.so[.0-9]*"' "$work/trace" |
    grep -v -F -e "\"$sample\"" -e "\"$missing\"" || true)
  [ -z "$touched" ] || fail "$run reaches beyond its files:"$'\n'"$touched"
done
echo "static_programs_test: $vantor is static, $vantor_json needs the C library alone, and both open only the files they are given"
