#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times `vantor FILE /i` against binutils' `objdump -p` on large generated import directories and
# prints the figures: best wall-clock time of several runs, the ratio, peak memory, system calls
# and system calls per import (strace -c). Not a test: nothing here passes or fails on a figure.
#   bash bench/imports.sh [RUNS]
# With BASELINE=PROGRAM (another build of vantor, e.g. of an earlier commit) its figures are
# printed on the same rows, measured in the same run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"

bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev \
  nettle-dev libarchive-dev libzstd-dev liblz4-dev binutils-mingw-w64-x86-64 strace time libssl-dev
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor make_import_image >/dev/null

vantor="$root/build/vantor"
baseline="${BASELINE:-}"
objdump="$(command -v x86_64-w64-mingw32-objdump)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# best_seconds COMMAND...
source "$root/bench/timing.sh"

# Peak resident memory in MiB.
peak_mib() {
  /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time.txt"
}

# System calls of the whole run, child processes included.
syscalls() {
  strace -c -f -o "$work/strace.txt" "$@" >/dev/null
  awk '$NF == "total" { print $4 }' "$work/strace.txt"
}

# Lines naming an imported function, as each tool prints them: both must list every import.
listed() {
  "$vantor" "$1" /i | grep -c '^Imported by' || true
  "$objdump" -p "$1" | grep -cE '^\s+[0-9a-f]+\s+[0-9]+\s+Function' || true
}

image() {  # image NAME DLLS COUNT
  "$root/build/bench/make_import_image" "$work/$1" "$2" "$3"
  echo "$work/$1"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1fx", (b > 0 ? a / b : 0) }'; }
per_import() { awk -v c="$1" -v n="$2" 'BEGIN { printf "%.2f", c / n }'; }

# One row per program: vantor, then the baseline if given, then objdump.
programs=(vantor)
[ -n "$baseline" ] && programs+=(baseline)
programs+=(objdump)
command_of() {
  case "$1" in
    vantor) echo "$vantor" ;;
    baseline) echo "$baseline" ;;
    objdump) echo "$objdump" ;;
  esac
}
run_args() {  # run_args PROGRAM FILE: the command line that lists the imports of FILE
  if [ "$1" = objdump ]; then echo "$objdump -p $2"; else echo "$(command_of "$1") $2 /i"; fi
}

echo "vantor /i against $objdump -p${baseline:+ and $baseline /i}; best of $runs runs; $(nproc) cores"
echo "ratio: the program's time over objdump's, measured in the same run"
echo
printf '%-22s %-9s %8s %9s %7s %9s %11s %12s\n' image program imports seconds ratio MiB "sys. calls" "calls/import"
for shape in "20 DLLs x 1000:20:1000" "20 DLLs x 5000:20:5000" "1 DLL x 65536:1:65536"; do
  IFS=: read -r label dlls count <<<"$shape"
  file=$(image "bench-$dlls-$count.exe" "$dlls" "$count")
  imports=$((dlls * count))
  read -r ours theirs < <(listed "$file" | paste -sd' ')
  if [ "$ours" != "$imports" ] || [ "$theirs" != "$imports" ]; then
    echo "warning: $label: vantor lists $ours, objdump $theirs imports" >&2
  fi
  # Round by round, each program once per round, so that the machine's load falls on all alike.
  declare -A best=()
  for _ in $(seq "$runs"); do
    for program in "${programs[@]}"; do
      read -ra cmd <<<"$(run_args "$program" "$file")"
      start=$(date +%s%N)
      "${cmd[@]}" >/dev/null
      elapsed=$(($(date +%s%N) - start))
      if [ -z "${best[$program]:-}" ] || [ "$elapsed" -lt "${best[$program]}" ]; then best[$program]=$elapsed; fi
    done
  done
  declare -A seconds=()
  for program in "${programs[@]}"; do
    seconds[$program]=$(awk -v ns="${best[$program]}" 'BEGIN { printf "%.3f", ns / 1e9 }')
  done
  for program in "${programs[@]}"; do
    read -ra cmd <<<"$(run_args "$program" "$file")"
    calls=$(syscalls "${cmd[@]}")
    printf '%-22s %-9s %8d %9s %7s %9s %11s %12s\n' "$label" "$program" "$imports" "${seconds[$program]}" \
      "$(ratio "${seconds[$program]}" "${seconds[objdump]}")" "$(peak_mib "${cmd[@]}")" "$calls" \
      "$(per_import "$calls" "$imports")"
  done
  unset best seconds
done

echo
echo "Size series: 20 DLLs of N imports each (time per 1,000 imports should stay flat)"
printf '%-8s %8s %10s %14s %10s %14s\n' N imports "vantor s" "vantor ms/1k" "objdump s" "objdump ms/1k"
for count in 625 1250 2500 5000 10000; do
  file=$(image "series-$count.exe" 20 "$count")
  vt=$(best_seconds "$vantor" "$file" /i)
  ot=$(best_seconds "$objdump" -p "$file")
  awk -v n="$count" -v vt="$vt" -v ot="$ot" 'BEGIN {
    imports = 20 * n
    printf "%-8d %8d %10s %14.3f %10s %14.3f\n", n, imports, vt, vt * 1e6 / imports, ot, ot * 1e6 / imports
  }'
done
