#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# One vantor-json process over every real-world image (tests/realworld/) against vantor run once
# per image and question (/v, /f, /e, /i), side by side in one run: best wall-clock time of several
# runs, the ratio, and peak memory. Not a test: nothing here passes or fails on a figure.
#   bash bench/json.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"

# The images of the real-world run: the packages it examines.
# best_seconds COMMAND..., read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev \
  nettle-dev libarchive-dev libzstd-dev liblz4-dev python3 python3-pefile time libssl-dev \
  "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor vantor-json >/dev/null

vantor="$root/build/vantor"
vantor_json="$root/build/vantor-json"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

list="$work/images.txt"
list_real_world_images

json_over_all() { "$vantor_json" - <"$list" || true; }
# As a script that wants every answer runs vantor today: four runs per image.
vantor_per_question() {
  local image option
  while IFS= read -r image; do
    for option in /v /f /e /i; do "$vantor" "$image" "$option" || true; done
  done <"$list"
}

# Peak resident memory in MiB of one command.
peak_mib() {
  /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null || true
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time.txt"
}

json_seconds=$(best_seconds json_over_all)
vantor_seconds=$(best_seconds vantor_per_question)
# The peak of vantor-json on each image alone: the most any single file needs.
single_peak_kib=0
single_peak_image=""
while IFS= read -r image; do
  /usr/bin/time -f %M -o "$work/time.txt" "$vantor_json" "$image" >/dev/null || true
  kib=$(cat "$work/time.txt")
  if [ "$kib" -gt "$single_peak_kib" ]; then single_peak_kib=$kib; single_peak_image=$image; fi
done <"$list"

echo "$images images, $((bytes / 1048576)) MiB; best of $runs runs each, output discarded"
echo
echo "| run | processes | time | per image | ratio |"
echo "|---|---:|---:|---:|---:|"
awk -v n="$images" -v j="$json_seconds" -v v="$vantor_seconds" 'BEGIN {
  printf "| vantor-json - (all images) | 1 | %.2f s | %.2f ms | 1 |\n", j, 1000 * j / n
  printf "| vantor FILE /v, /f, /e, /i | %d | %.2f s | %.2f ms | %.1f |\n", 4 * n, v, 1000 * v / n, v / j
}'
echo
echo "Peak memory: vantor-json over all images $(peak_mib "$vantor_json" - <"$list") MiB; the most on any" \
  "single image alone $(awk -v k="$single_peak_kib" 'BEGIN { printf "%.1f", k / 1024 }') MiB" \
  "($(basename "$single_peak_image"), $(($(stat -c %s "$single_peak_image") / 1024)) KiB);" \
  "vantor /e on that image $(peak_mib "$vantor" "$single_peak_image" /e) MiB."
