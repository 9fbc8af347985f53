#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets (ASan + UBSan), one per family of readers (fuzz/families.txt), and
# fuzzes them:
#   scripts/fuzz.sh [SECONDS] [RUNS] [JOBS] [FAMILY...]
# The families named (by default all of them) run one after the other and share SECONDS (default
# 600) and RUNS alike: each stops after its part of SECONDS or, with RUNS, after its part of the
# executions, whichever comes first; the seed is fixed. Without JOBS one process fuzzes and the
# first finding ends the run with a failure, as CI wants. With JOBS, that many forked processes
# fuzz side by side and go on after a finding (for long runs); the run still fails at its end if
# anything was found. Each family's corpus grows in build-fuzz/corpus/FAMILY, seeded from the
# images the test suite builds and the images signed by tests/signing/sign_images.py that answer
# one of its questions, samples/, fuzz/regressions/ and fuzz/seeds/FAMILY/ where it exists; every
# crash, leak, sanitizer report, hang or memory blow-up lands in build-fuzz/findings, named after
# its family (copy it into fuzz/regressions once fixed).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
runs="${2:--1}"
jobs="${3:-0}"
shift $(($# < 3 ? $# : 3))
bash scripts/install-deps.sh clang cmake make libgtest-dev libclang-rt-14-dev nlohmann-json3-dev \
  libexpat1-dev nettle-dev libarchive-dev libzstd-dev liblz4-dev libtlsh-dev libssl-dev \
  python3 osslsigncode openssl

# The families: name, questions and options of each line of fuzz/families.txt.
declare -A questions_of=()
all_families=()
while read -r name questions _; do
  questions_of[$name]=$questions
  all_families+=("$name")
done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' fuzz/families.txt)
families=("$@")
[ ${#families[@]} -gt 0 ] || families=("${all_families[@]}")
for family in "${families[@]}"; do
  [ -n "${questions_of[$family]:-}" ] || { echo "fuzz: no family '$family' in fuzz/families.txt" >&2; exit 2; }
done

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOR_FUZZ=ON -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --parallel "$(nproc)" --target "${families[@]/#/fuzz_}"

# Seeds: every image the tests write and every signed image, as far as it fits the fuzzer's length
# limit; each family takes those that answer one of its questions, and so exercise its readers.
max_len=65536
if [ ! -d build-fuzz/seeds ]; then
  cmake -S . -B build -DVANTOR_BUILD_TESTS=ON >/dev/null
  cmake --build build --parallel "$(nproc)" --target vantor_tests vantor-json >/dev/null
  rm -rf build-fuzz/seeds.partial && mkdir -p build-fuzz/seeds.partial
  VANTOR_KEEP_TEST_IMAGES="$PWD/build-fuzz/seeds.partial" build/tests/vantor_tests --gtest_brief=1 >/dev/null
  # Signed images (every form of signature the tests sign), for the signature reader's paths.
  rm -rf build-fuzz/signed
  /usr/bin/python3 tests/signing/sign_images.py samples/sample64.exe build-fuzz/signed
  cp build-fuzz/signed/*.exe build-fuzz/seeds.partial/
  find build-fuzz/seeds.partial -type f -size +$((max_len / 1024))k -delete
  mv build-fuzz/seeds.partial build-fuzz/seeds
fi
for family in "${families[@]}"; do
  corpus=build-fuzz/corpus/$family
  if [ ! -d "$corpus" ]; then
    cmake --build build --parallel "$(nproc)" --target vantor-json >/dev/null
    mkdir -p "$corpus.partial"
    # vantor-json's exit status is 1 when a seed does not load, as some do not on purpose.
    find build-fuzz/seeds -type f -print0 |
      { build/vantor-json -j "$(nproc)" -0 --only "${questions_of[$family]}" - || [ $? -eq 1 ]; } |
      /usr/bin/python3 -c '
import json, shutil, sys
# Members that every object has, or that a file which does not load has.
general = {"file", "file_bytes", "size", "kind", "error", "reason"}
for line in sys.stdin:
    answer = json.loads(line)
    if any(not (isinstance(value, dict) and "error" in value)
           for member, value in answer.items() if member not in general):
        shutil.copy(answer["file"], sys.argv[1])
' "$corpus.partial"
    mv "$corpus.partial" "$corpus"
    echo "seed corpus of $family: $(ls "$corpus" | wc -l) images from the tests"
  fi
  # Regressions longer than the fuzzer's limit are replayed by the tests only.
  cp samples/* "$corpus/"
  find fuzz/regressions -type f -size -$((max_len + 1))c -exec cp {} "$corpus/" \;
  if [ -d "fuzz/seeds/$family" ]; then cp "fuzz/seeds/$family"/* "$corpus/"; fi
done
mkdir -p build-fuzz/findings

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
parallel=()
if [ "$jobs" -gt 0 ]; then parallel=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1); fi
family_seconds=$((seconds / ${#families[@]}))
family_runs=$runs
if [ "$runs" -gt 0 ]; then family_runs=$((runs / ${#families[@]})); fi
# A hard memory ceiling (MiB) and a per-input time limit (s) turn a blow-up or a hang into a finding.
# The limit is wall time: the crafted images of the budget tests, among the seeds, take 3 to 4 s of
# processor each under the sanitizers (a .NET image writes its 2 MiB budgets through four byte
# sources), so 60 s leaves a loaded machine room while a hang still ends the run.
for family in "${families[@]}"; do
  echo "== fuzz_$family: ${family_seconds} s, $([ "$family_runs" -gt 0 ] && echo "$family_runs runs" || echo "no limit of runs")"
  build-fuzz/fuzz_"$family" -seed=1 -max_total_time="$family_seconds" -runs="$family_runs" -max_len="$max_len" \
    -rss_limit_mb=1024 -malloc_limit_mb=1024 -timeout=60 -print_final_stats=1 "${parallel[@]}" \
    -dict=fuzz/vantor.dict -artifact_prefix="build-fuzz/findings/$family-" "build-fuzz/corpus/$family"
done
# Forked jobs go on after a finding: any file in findings fails the run all the same.
if [ -n "$(ls -A build-fuzz/findings)" ]; then
  echo "fuzz: findings in build-fuzz/findings:" >&2
  ls build-fuzz/findings >&2
  exit 1
fi
