#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer target (ASan + UBSan) and fuzzes the whole tool:
#   scripts/fuzz.sh [SECONDS] [RUNS] [JOBS]
# It stops after SECONDS (default 600) or, with RUNS, after that many executions, whichever comes
# first; the seed is fixed. Without JOBS one process fuzzes and the first finding ends the run
# with a failure, as CI wants. With JOBS, that many forked processes fuzz side by side and go on
# after a finding (for long runs); the run still fails at its end if anything was found. The corpus grows in build-fuzz/corpus, seeded from samples/, fuzz/regressions/ and the
# images the test suite builds; every crash, leak, sanitizer report, hang or memory blow-up lands
# in build-fuzz/findings (copy it into fuzz/regressions once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
runs="${2:--1}"
jobs="${3:-0}"
bash scripts/install-deps.sh clang cmake make libgtest-dev libclang-rt-14-dev nlohmann-json3-dev nettle-dev
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target fuzz_vantor

# Seeds: the samples, every input that ever went wrong and each image the tests write, as far as
# they fit the fuzzer's length limit.
max_len=65536
if [ ! -d build-fuzz/corpus ]; then
  cmake -S . -B build -DVANTOR_BUILD_TESTS=ON >/dev/null
  cmake --build build --parallel "$(nproc)" --target vantor_tests >/dev/null
  rm -rf build-fuzz/seeds && mkdir -p build-fuzz/seeds
  VANTOR_KEEP_TEST_IMAGES="$PWD/build-fuzz/seeds" build/tests/vantor_tests --gtest_brief=1 >/dev/null
  find build-fuzz/seeds -type f -size +$((max_len / 1024))k -delete
  mkdir -p build-fuzz/corpus
  cp build-fuzz/seeds/* build-fuzz/corpus/
  echo "seed corpus: $(ls build-fuzz/corpus | wc -l) images from the tests"
fi
# Regressions longer than the fuzzer's limit are replayed by the tests only.
cp samples/* build-fuzz/corpus/
find fuzz/regressions -type f -size -$((max_len + 1))c -exec cp {} build-fuzz/corpus/ \;
mkdir -p build-fuzz/findings

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
parallel=()
if [ "$jobs" -gt 0 ]; then parallel=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1); fi
# A hard memory ceiling (MiB) and a per-input time limit (s) turn a blow-up or a hang into a finding.
build-fuzz/fuzz_vantor -seed=1 -max_total_time="$seconds" -runs="$runs" -max_len="$max_len" \
  -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=10 -print_final_stats=1 "${parallel[@]}" \
  -dict=fuzz/vantor.dict -artifact_prefix=build-fuzz/findings/ build-fuzz/corpus
# Forked jobs go on after a finding: any file in findings fails the run all the same.
if [ -n "$(ls -A build-fuzz/findings)" ]; then
  echo "fuzz: findings in build-fuzz/findings:" >&2
  ls build-fuzz/findings >&2
  exit 1
fi
