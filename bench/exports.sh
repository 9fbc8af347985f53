#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times `vantor /e` side by side with binutils' `objdump -p` on generated DLLs with 25,000, 50,000
# and 100,000 exports (named, one in 1000 a forwarder), and prints the best wall time of RUNS runs
# (default 7), the ratio and the peak resident memory of each. A last row times vantor alone on
# 100,000 forwarders that all point into one long string. Prints figures; asserts nothing.
# With BASELINE=PROGRAM (another build of vantor, e.g. of an earlier commit) a row of its figures
# follows each of vantor's, measured in the same run; the writes column counts the write system
# calls of one run (strace).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev nettle-dev \
  libarchive-dev libzstd-dev liblz4-dev binutils-mingw-w64-x86-64 time strace libssl-dev
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=ON >/dev/null
cmake --build build --target vantor make_export_image --parallel "$(nproc)" >/dev/null

runs=${RUNS:-7}
baseline=${BASELINE:-}
objdump=x86_64-w64-mingw32-objdump
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# measure COMMAND...: sets best_ms (best wall time in ms over $runs runs) and peak_mib (the
# largest peak resident memory seen, in MiB); the command's output goes to /dev/null.
measure() {
  local best_ns= peak_kib=0 start end elapsed kib
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null
    end=$(date +%s%N)
    elapsed=$((end - start))
    if [[ -z $best_ns || $elapsed -lt $best_ns ]]; then best_ns=$elapsed; fi
    kib=$(tail -n 1 "$work/peak")
    if ((kib > peak_kib)); then peak_kib=$kib; fi
  done
  best_ms=$(awk -v ns="$best_ns" 'BEGIN { printf "%.1f", ns / 1e6 }')
  peak_mib=$(awk -v kib="$peak_kib" 'BEGIN { printf "%.1f", kib / 1024 }')
}

# The number of write system calls of one run of COMMAND...
writes() {
  strace -c -e trace=write -o "$work/strace" "$@" >/dev/null
  awk '$NF == "write" { print $4 }' "$work/strace"
}

# The time of a run on the bundled sample (five exports) is what every run costs before its
# exports; the last column divides the rest by the number of exports, and stays flat when the
# time grows linearly.
measure build/vantor samples/sample32.dll /e
base_ms=$best_ms
echo "vantor on the bundled sample: $base_ms ms"
printf '%-26s %-9s %10s %12s %7s %10s %12s %10s %8s\n' "image" "program" "ms" "objdump ms" "ratio" "MiB" "objdump MiB" "us/export" "writes"
for count in 25000 50000 100000; do
  image="$work/exports-$count.dll"
  build/bench/make_export_image exports "$count" "$image"
  measure "$objdump" -p "$image"
  objdump_ms=$best_ms objdump_mib=$peak_mib
  for program in build/vantor $baseline; do
    measure "$program" "$image" /e
    label=vantor
    [ "$program" = build/vantor ] || label=baseline
    awk -v n="$count" -v p="$label" -v v="$best_ms" -v o="$objdump_ms" -v vm="$peak_mib" -v om="$objdump_mib" \
      -v b="$base_ms" -v w="$(writes "$program" "$image" /e)" \
      'BEGIN { printf "%-26s %-9s %10.1f %12.1f %7.2f %10.1f %12.1f %10.2f %8d\n", n " exports", p, v, o, v / o, vm, om, (v - b) * 1000 / n, w }'
  done
done

image="$work/long-run.dll"
build/bench/make_export_image long-run 100000 "$image"
measure build/vantor "$image" /e
awk -v v="$best_ms" -v vm="$peak_mib" -v b="$base_ms" \
  'BEGIN { printf "%-26s %-9s %10.1f %12s %7s %10.1f %12s %10.2f\n", "100000 forwarders, 1 run", "vantor", v, "-", "-", vm, "-", (v - b) * 1000 / 100000 }'
