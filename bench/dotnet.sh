#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the dotnet member costs vantor-json over every real-world image (tests/realworld/): the same
# build asked for every question but dotnet, and for every question, side by side in one run,
# alternating; then the same over the managed images alone. The goal: with dotnet, at most 1.1
# times the time without it over the whole set. Not a test: nothing here passes or fails on a
# figure.
#   [VANTOR_JSON=build/vantor-json] bash bench/dotnet.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
vantor_json="${VANTOR_JSON:-$root/build/vantor-json}"  # a Release build (scripts/build.sh)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# best_seconds COMMAND..., list_real_world_images
source "$root/bench/timing.sh"
list="$work/images.txt"
list_real_world_images
all_images=$images
all_bytes=$bytes
# The managed images: those that get a dotnet member.
"$vantor_json" --only dotnet - <"$list" | /usr/bin/python3 -c '
import json, sys
for line in sys.stdin:
    answer = json.loads(line)
    if "dotnet" in answer:
        print(answer["file"])' >"$work/managed.txt" || true
# Every question but dotnet, from the program's own list.
others=$("$vantor_json" --help | sed -n 's/^ *\(validation,[a-z_,]*\)$/\1/p' | sed 's/,dotnet//')

with_dotnet() { "$vantor_json" - <"$1" || true; }
without_dotnet() { "$vantor_json" --only "$others" - <"$1" || true; }

# Alternating single runs, best of each, after one run to warm the page cache.
measure() {
  with_dotnet "$1" >/dev/null
  local with_best="" without_best="" w b
  for _ in $(seq "$rounds"); do
    runs=1
    w=$(best_seconds with_dotnet "$1"); b=$(best_seconds without_dotnet "$1")
    with_best=$(awk -v a="$w" -v b="$with_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
    without_best=$(awk -v a="$b" -v b="$without_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  done
  echo "$without_best $with_best"
}

read -r all_without all_with <<<"$(measure "$list")"
list="$work/managed.txt"
managed_images=$(wc -l <"$list")
managed_bytes=$(xargs -d '\n' stat -c %s <"$list" | awk '{ total += $1 } END { print total }')
read -r managed_without managed_with <<<"$(measure "$list")"

echo "best of $rounds alternating runs each, from the page cache, output discarded"
echo
echo "| images | without dotnet | with dotnet | ratio |"
echo "|---|---:|---:|---:|"
awk -v n="$all_images" -v mib="$((all_bytes / 1048576))" -v b="$all_without" -v w="$all_with" \
  'BEGIN { printf "| all %d (%d MiB) | %.3f s | %.3f s | %.3f |\n", n, mib, b, w, w / b }'
awk -v n="$managed_images" -v mib="$((managed_bytes / 1048576))" -v b="$managed_without" -v w="$managed_with" \
  'BEGIN { printf "| the %d managed ones (%d MiB) | %.3f s | %.3f s | %.3f |\n", n, mib, b, w, w / b }'
