#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What the image facts (headers, checksum, sections with entropy, overlay, debug directory,
# certificates, Rich header) cost vantor-json over every real-world image (tests/realworld/): a
# build without them (BASELINE, a vantor-json binary or a script that runs one), this build, and a
# plain cat of the same files to /dev/null, side by side in one run, alternating. The goal: this
# build takes at most the baseline's time plus 1.5 times cat's. Not a test: nothing here passes or
# fails on a figure.
#   BASELINE=path/to/vantor-json [VANTOR_JSON=build/vantor-json] bash bench/image_facts.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
baseline="${BASELINE:?set BASELINE to a vantor-json built without the image facts}"
vantor_json="${VANTOR_JSON:-$root/build/vantor-json}"  # a Release build (scripts/build.sh)

# The images of the real-world stage, which run.sh has installed.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# best_seconds COMMAND..., list_real_world_images
source "$root/bench/timing.sh"
list="$work/images.txt"
list_real_world_images
with_facts() { "$vantor_json" - <"$list" || true; }
without_facts() { "$baseline" - <"$list" || true; }
cat_all() { xargs -d '\n' cat <"$list"; }

# Warm the page cache once, so that every run reads the files from memory alike.
cat_all >/dev/null
# Alternating single runs, best of each: a burst of load on the shared machine then hits all
# three alike.
cat_best="" with_best="" without_best=""
for _ in $(seq "$rounds"); do
  runs=1
  c=$(best_seconds cat_all); w=$(best_seconds with_facts); b=$(best_seconds without_facts)
  cat_best=$(awk -v a="$c" -v b="$cat_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  with_best=$(awk -v a="$w" -v b="$with_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
  without_best=$(awk -v a="$b" -v b="$without_best" 'BEGIN { print (b == "" || a < b) ? a : b }')
done

echo "$images images, $((bytes / 1048576)) MiB, from the page cache; best of $rounds alternating runs each, output discarded"
echo
echo "| run | time | MiB/s |"
echo "|---|---:|---:|"
awk -v mib="$((bytes / 1048576))" -v c="$cat_best" -v w="$with_best" -v b="$without_best" 'BEGIN {
  printf "| cat FILE... > /dev/null | %.3f s | %.0f |\n", c, mib / c
  printf "| vantor-json - without the image facts (baseline) | %.3f s | %.0f |\n", b, mib / b
  printf "| vantor-json - with the image facts | %.3f s | %.0f |\n", w, mib / w
  printf "\nThe image facts cost %.3f s, %.2f times cat; the goal allows %.3f s (1.5 times cat).\n", w - b, (w - b) / c, 1.5 * c
}'
