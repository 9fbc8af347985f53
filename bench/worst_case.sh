#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every command on the most demanding images we know how to craft and prints, for each run,
# its exit status, peak memory, wall time, the size of its output and its last line. Not a test:
# it prints figures and passes or fails nothing.
#   bash bench/worst_case.sh [SIZE] [PROGRAM]
# SIZE (default 16) is the size of each image in MiB (in KiB as e.g. 64k); PROGRAM (default
# build/vantor) the program to run, e.g. an older build to compare with, and the vantor-json beside
# it runs on the images of the directories only it reads. Each run is held to 3 GiB of address
# space and 120 s.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
size="${1:-16}"
program="${2:-$root/build/vantor}"
json_program="$(dirname "$program")/vantor-json"  # beside it

bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev \
  nettle-dev libarchive-dev libzstd-dev liblz4-dev time libssl-dev
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=ON >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor vantor-json make_hostile_image >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

label="$size MiB"
if [[ "$size" == *k ]]; then label="${size%k} KiB"; fi
printf '| image (%s) | option | status | peak memory | wall time | output | last line |\n' "$label"
printf '|---|---|---:|---:|---:|---:|---|\n'
# One run of a command on an image, held to 3 GiB and 120 s: a row of the table.
measure() {
  local mode=$1 option=$2 status=0
  shift 2
  (ulimit -v $((3 * 1024 * 1024)); /usr/bin/time -f '%M %e' -o "$work/time.txt" \
    timeout 120 "$@" >"$work/out.txt") || status=$?
  # The figures are the last line; a failing run has a line about its status before them.
  read -r peak_kib seconds < <(tail -1 "$work/time.txt")
  [ "$status" = 124 ] && status="killed at 120 s"
  last="$(tail -c 200 "$work/out.txt" | tr -s '\n' | tail -1 | cut -c1-60)"
  printf '| %s | %s | %s | %s MiB | %s s | %s bytes | %s |\n' "$mode" "$option" "$status" \
    "$(awk -v k="$peak_kib" 'BEGIN { printf "%.1f", k / 1024 }')" "$seconds" \
    "$(stat -c %s "$work/out.txt")" "$last"
}

for mode in shared-table shared-names empty-dlls exports exports-limit; do
  "$root/build/bench/make_hostile_image" "$mode" "$size" "$work/$mode.exe"
  for option in /v /e /i /f; do measure "$mode" "$option" "$program" "$work/$mode.exe" "$option"; done
done
# The directories only vantor-json reads, each on the image made for it.
for mode in relocations exceptions tls versions; do
  "$root/build/bench/make_hostile_image" "$mode" "$size" "$work/$mode.exe"
  question=$mode
  [ "$mode" = versions ] && question=resources  # which answers version and versions
  measure "$mode" "vantor-json --only $question" "$json_program" --only "$question" "$work/$mode.exe"
done
