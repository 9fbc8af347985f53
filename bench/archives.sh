#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json --archives over the real-world images (tests/realworld/) packed into one zip
# (deflate), side by side in one run with what it replaces: `unzip -p` of the same zip to
# /dev/null plus vantor-json over the same images extracted to files. Best wall-clock time of
# several runs of each, alternating, and peak memory. Not a test: nothing here passes or fails on
# a figure.
#   bash bench/archives.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"

# best_seconds COMMAND..., read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev python3 time zip unzip "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json >/dev/null

vantor_json="$root/build/vantor-json"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

list="$work/images.txt"
list_real_world_images
# The zip holds each image under its path without the leading slash; the extracted copies are
# the same files, read by vantor-json from the page cache as the zip is.
sed 's|^/||' "$list" | (cd / && zip -q -@ "$work/images.zip")
mkdir "$work/extracted"
(cd "$work/extracted" && unzip -q "$work/images.zip")
(cd "$work/extracted" && find . -type f | sort) >"$work/extracted.txt"

unzip_to_null() { unzip -p "$work/images.zip"; }
json_over_extracted() { (cd "$work/extracted" && "$vantor_json" - <"$work/extracted.txt") || true; }
json_over_archive() { "$vantor_json" --archives "$work/images.zip" || true; }

# Alternating, so that a change of the machine's load falls on all three alike.
best_unzip="" best_files="" best_archive=""
for _ in $(seq "$runs"); do
  seconds=$(runs=1 best_seconds unzip_to_null)
  best_unzip=$(awk -v a="$seconds" -v b="${best_unzip:-$seconds}" 'BEGIN { print (a < b ? a : b) }')
  seconds=$(runs=1 best_seconds json_over_extracted)
  best_files=$(awk -v a="$seconds" -v b="${best_files:-$seconds}" 'BEGIN { print (a < b ? a : b) }')
  seconds=$(runs=1 best_seconds json_over_archive)
  best_archive=$(awk -v a="$seconds" -v b="${best_archive:-$seconds}" 'BEGIN { print (a < b ? a : b) }')
done

# Peak resident memory in MiB of one run.
peak_mib() {
  /usr/bin/time -f %M -o "$work/time.txt" "$@" >/dev/null || true
  awk '{ printf "%.1f", $1 / 1024 }' "$work/time.txt"
}
peak_files=$(cd "$work/extracted" && peak_mib "$vantor_json" - <"$work/extracted.txt")
peak_archive=$(peak_mib "$vantor_json" --archives "$work/images.zip")

zip_mib=$(stat -c %s "$work/images.zip" | awk '{ printf "%.0f", $1 / 1048576 }')
echo "$images images, $((bytes / 1048576)) MiB, in a zip of $zip_mib MiB; best of $runs runs each, alternating, output discarded"
echo
echo "| run | time | peak memory |"
echo "|---|---:|---:|"
awk -v u="$best_unzip" -v f="$best_files" -v a="$best_archive" -v pf="$peak_files" -v pa="$peak_archive" 'BEGIN {
  printf "| unzip -p images.zip > /dev/null | %.3f s | |\n", u
  printf "| vantor-json - (the extracted files) | %.3f s | %s MiB |\n", f, pf
  printf "| the two together | %.3f s | |\n", u + f
  printf "| vantor-json --archives images.zip | %.3f s | %s MiB |\n", a, pa
  printf "\n--archives takes %.2f times unzip -p plus vantor-json over the files (goal: at most 1.3)\n", a / (u + f)
}'
