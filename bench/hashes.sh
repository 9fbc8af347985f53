#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What `hashes` costs vantor-json over every real-world image (tests/realworld/): one build asked
# every question, the same build asked every question but `hashes`, `hashes` alone, and a plain cat
# of the same files to /dev/null, side by side in one run, alternating; then what each hash costs
# alone over the same bytes (bench/hash_throughput.cpp), with python3-ssdeep's ssdeep (Debian's
# libfuzzy, bench/ssdeep_throughput.py) beside ours. The goals: every question costs at most 1.5
# times the run without `hashes`; our ssdeep is no slower than the library's. Not a test: nothing
# here passes or fails on a figure.
#   [VANTOR_JSON=build/vantor-json] bash bench/hashes.sh [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-3}"
vantor_json="${VANTOR_JSON:-$root/build/vantor-json}"  # a Release build (scripts/build.sh)
build_dir="$(dirname "$vantor_json")"
cmake --build "$build_dir" --target hash_throughput >/dev/null
bash "$root/scripts/install-deps.sh" python3-ssdeep

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# best_seconds COMMAND..., list_real_world_images
source "$root/bench/timing.sh"
list="$work/images.txt"
list_real_world_images
without_hashes=$("$vantor_json" --help | grep -o 'validation,[a-z_,]*' | head -1 | sed 's/,hashes//')
every_question() { "$vantor_json" - <"$list" || true; }
without() { "$vantor_json" --only "$without_hashes" - <"$list" || true; }
hashes_alone() { "$vantor_json" --only hashes - <"$list" || true; }
cat_all() { xargs -d '\n' cat <"$list"; }

# Warm the page cache once, so that every run reads the files from memory alike.
cat_all >/dev/null
# Alternating single runs, best of each: a burst of load on the shared machine then hits all
# alike.
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
cat_best="" every_best="" without_best="" alone_best=""
for _ in $(seq "$rounds"); do
  runs=1
  cat_best=$(best "$(best_seconds cat_all)" "$cat_best")
  every_best=$(best "$(best_seconds every_question)" "$every_best")
  without_best=$(best "$(best_seconds without)" "$without_best")
  alone_best=$(best "$(best_seconds hashes_alone)" "$alone_best")
done

echo "$images images, $((bytes / 1048576)) MiB, from the page cache; best of $rounds alternating runs each, output discarded"
echo
echo "| run | time | MiB/s |"
echo "|---|---:|---:|"
awk -v mib="$((bytes / 1048576))" -v c="$cat_best" -v e="$every_best" -v w="$without_best" -v a="$alone_best" 'BEGIN {
  printf "| cat FILE... > /dev/null | %.3f s | %.0f |\n", c, mib / c
  printf "| vantor-json --only (every question but hashes) - | %.3f s | %.0f |\n", w, mib / w
  printf "| vantor-json - (every question) | %.3f s | %.0f |\n", e, mib / e
  printf "| vantor-json --only hashes - | %.3f s | %.0f |\n", a, mib / a
  printf "\nEvery question takes %.2f times the run without hashes; the goal is at most 1.5 times.\n", e / w
}'
echo
echo "Each hash alone over the same bytes, in memory, processor time:"
echo
echo "| hash | time | MB/s |"
echo "|---|---:|---:|"
"$build_dir/bench/hash_throughput" <"$list"
/usr/bin/python3 "$root/bench/ssdeep_throughput.py" <"$list"
