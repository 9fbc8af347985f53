#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json beside other PE readers over every real-world image (tests/realworld/), side by side
# in one run: vantor-json in one process (-j 1 and -j N where the build has -j), python3-pefile in
# one process computing the same facts (bench/pefile_facts.py), and the per-file programs readpe,
# objdump -p and llvm-readobj. Prints the machine, a table (best wall-clock time of RUNS runs,
# files per second, the ratio to the fastest, peak memory), vantor-json's read calls per file
# counted with strace, and writes the table as a plot (PNG). Not a test: it passes or fails nothing.
#   bash bench/peers.sh [RUNS] [PLOT]
# RUNS defaults to 3, PLOT to bench/peers.png.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-3}"
plot="${2:-$root/bench/peers.png}"

# best_seconds COMMAND..., read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev \
  nettle-dev libarchive-dev libzstd-dev liblz4-dev python3 python3-pefile libssl-dev \
  python3-matplotlib time strace pev binutils llvm "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json >/dev/null
vantor_json="$root/build/vantor-json"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
list="$work/images.txt"
list_real_world_images

# The contenders: a label, the number of processes, and the command, which reads the list of
# images on standard input. readpe takes one file; objdump and llvm-readobj take many and get as
# many per process as xargs passes, their fastest way through a list.
labels=() processes=() commands=()
contender() { labels+=("$1"); processes+=("$2"); commands+=("$3"); }
batches=$(xargs -d '\n' echo <"$list" | wc -l)  # the processes xargs starts for the list

contender "vantor-json -j 1" 1 "$vantor_json -"
# The questions pefile answers in bench/pefile_facts.py, and no others: the like-for-like row.
contender "vantor-json -j 1 --only entry_point,exports,imports,imphash" 1 \
  "$vantor_json -j 1 --only entry_point,exports,imports,imphash -"
# -j arrived with the batch options: a build without it has no row for it.
if "$vantor_json" -j 1 - </dev/null >/dev/null 2>&1; then
  contender "vantor-json -j $(nproc)" 1 "$vantor_json -j $(nproc) -"
else
  echo "(this vantor-json has no -j: the run has one vantor-json row)"
fi
contender "pefile (one Python process)" 1 "/usr/bin/python3 $root/bench/pefile_facts.py"
contender "readpe -H -e -i" "$images" "xargs -d \n -n 1 readpe -H -e -i"
contender "objdump -p" "$batches" "xargs -d \n objdump -p"
contender "llvm-readobj --coff-exports --coff-imports" "$batches" "xargs -d \n llvm-readobj --coff-exports --coff-imports"

# run_contender INDEX: the contender's command over the list, under /usr/bin/time, which adds
# its peak resident memory in KiB (of the one process, or of the largest process xargs started) to
# $work/peak-INDEX.txt. A peer's exit status is that of the odd file it refuses; its messages
# about such files are dropped.
run_contender() {
  local words
  read -r -a words <<<"${commands[$1]}"
  /usr/bin/time -f %M -a -o "$work/peak-$1.txt" "${words[@]}" <"$list" 2>/dev/null || true
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(uname -srm); $(nproc) cores of $(lscpu | sed -n 's/^Model name: *//p');" \
  "load average at the start $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$images images, $((bytes / 1048576)) MiB; best of $runs runs each, output discarded"
echo
results="$work/results.tsv"
for index in "${!labels[@]}"; do
  seconds=$(best_seconds run_contender "$index")
  peak=$(awk '/^[0-9]+$/ && $1 > peak { peak = $1 } END { print peak }' "$work/peak-$index.txt")
  printf '%s\t%s\t%s\t%s\n' "${labels[$index]}" "${processes[$index]}" "$seconds" "$peak" >>"$results"
done
echo "| program | processes | best time | files per second | time / fastest | peak memory |"
echo "|---|---:|---:|---:|---:|---:|"
sort -t $'\t' -k3,3g "$results" | awk -F '\t' -v n="$images" '
  NR == 1 { fastest = $3 }
  { printf "| %s | %s | %.2f s | %.0f | %.1f | %.1f MiB |\n", $1, $2, $3, n / $3, $3 / fastest, $4 / 1024 }'

# vantor-json's read calls (read and pread64, the list of names included), with strace.
strace -f -c -e trace=read,pread64 -o "$work/strace.txt" "$vantor_json" - <"$list" >/dev/null
reads=$(awk '$NF == "read" || $NF == "pread64" { total += $4 } END { print total }' "$work/strace.txt")
echo
awk -v r="$reads" -v n="$images" 'BEGIN { printf "vantor-json -j 1: %d read calls for %d files, %.2f per file\n", r, n, r / n }'

/usr/bin/python3 "$root/bench/plot_peers.py" "$results" "$images" "$plot"
echo "plot: $plot"
