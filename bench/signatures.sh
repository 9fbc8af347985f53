#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# What `signatures` costs vantor-json over every real-world image (tests/realworld/, the signed
# boot images included where fetch_signed.sh has unpacked them), side by side in one run: one
# `vantor-json -` over all images answering every question, the same answering every question
# but signatures, and a plain cat of the files, in alternating rounds, best of each. The goal:
# every question takes at most 1.2 times every question but signatures. Then the reads (strace's
# count of read calls) of --only headers against --only headers,signatures, over the same images:
# the authentihash comes from the pass that reads the file for the checksum, at no read of its
# own. Not a test: nothing here passes or fails on a figure.
#   [VANTOR_JSON=build/vantor-json] bash bench/signatures.sh [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-5}"
vantor_json="${VANTOR_JSON:-$root/build/vantor-json}"  # a Release build (scripts/build.sh)
bash "$root/scripts/install-deps.sh" strace time

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# best_seconds COMMAND..., list_real_world_images
source "$root/bench/timing.sh"
list="$work/images.txt"
list_real_world_images
all_but_signatures=$("$vantor_json" --help | sed -n 's/^ *\(validation,.*\)$/\1/p' | sed 's/,signatures//')
every_question() { "$vantor_json" - <"$list" || true; }
without_signatures() { "$vantor_json" --only "$all_but_signatures" - <"$list" || true; }
cat_all() { xargs -d '\n' cat <"$list"; }

# The processor time (user and system) of one run of vantor-json with these arguments over the
# list, in seconds: on a shared machine the wall-clock time measures the neighbours' load as much
# as the program.
processor_seconds() {
  /usr/bin/time -f '%U %S' -o "$work/time" "$vantor_json" "$@" - <"$list" >/dev/null || true
  awk '{ printf "%.2f", $1 + $2 }' "$work/time"
}
cat_all >/dev/null  # the page cache, warm for every run alike
best() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
cat_best="" with_best="" without_best="" with_cpu="" without_cpu=""
for _ in $(seq "$rounds"); do
  runs=1
  cat_best=$(best "$(best_seconds cat_all)" "$cat_best")
  with_best=$(best "$(best_seconds every_question)" "$with_best")
  without_best=$(best "$(best_seconds without_signatures)" "$without_best")
  with_cpu=$(best "$(processor_seconds)" "$with_cpu")
  without_cpu=$(best "$(processor_seconds --only "$all_but_signatures")" "$without_cpu")
done
signed=$("$vantor_json" --only signatures - <"$list" | grep -c '"entries":\[{' || true)
echo "$images images ($signed signed), $((bytes / 1048576)) MiB, from the page cache; best of $rounds alternating runs each"
printf '%-44s %8s s wall %8s s processor\n' "cat" "$cat_best" "" \
  "vantor-json, every question but signatures" "$without_best" "$without_cpu" \
  "vantor-json, every question" "$with_best" "$with_cpu"
awk -v w="$with_best" -v b="$without_best" -v wc="$with_cpu" -v bc="$without_cpu" \
  'BEGIN { printf "with signatures / without: %.3f wall, %.3f processor (goal: at most 1.2)\n", w / b, wc / bc }'

reads() {
  strace -f -qq -c -e trace=read,pread64 -o "$work/trace" "$vantor_json" --only "$1" - <"$list" >/dev/null || true
  awk '$NF == "read" || $NF == "pread64" { calls += $4 } END { print calls + 0 }' "$work/trace"
}
echo "read calls over all images: --only headers $(reads headers), --only headers,signatures $(reads headers,signatures)"
