#!/usr/bin/env bash
# Builds the libFuzzer target and fuzzes the whole tool: scripts/fuzz.sh [SECONDS] [RUNS]
# With RUNS it stops after that many executions (fixed seed), as CI runs it; the corpus grows in
# build-fuzz/corpus, and any crash, leak, hang or memory blow-up lands in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
runs="${2:--1}"
bash scripts/install-deps.sh clang cmake make libclang-rt-14-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_vantor
mkdir -p build-fuzz/corpus build-fuzz/findings
cp -n samples/* fuzz/regressions/* build-fuzz/corpus/ 2>/dev/null || true
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A hard memory ceiling (MiB) and a per-input time limit (s) turn a blow-up or a hang into a finding.
build-fuzz/fuzz_vantor -seed=1 -max_total_time="$seconds" -runs="$runs" -max_len=65536 \
  -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 \
  -dict=fuzz/vantor.dict -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus
