#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# vantor-json over every real-world image (tests/realworld/) with its resource members beside a
# baseline build without them (by default the last commit of main before they came, built from
# `git archive` in a temporary folder), side by side in one run: RUNS alternating runs of each,
# the best wall-clock and processor times and their ratios. Not a test: nothing here passes or
# fails on a figure.
#   bash bench/resources.sh [RUNS] [BASELINE_COMMIT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-5}"
# The commit that brought the resource members is the oldest that changed how often CMakeLists.txt
# names their writer.
baseline_commit="${2:-$(git -C "$root" log --format=%H -S'app/resources_json.cpp' -- CMakeLists.txt | tail -n 1)^}"

# read_real_world_packages, list_real_world_images
source "$root/bench/timing.sh"
read_real_world_packages
bash "$root/scripts/install-deps.sh" g++ cmake make libgtest-dev nlohmann-json3-dev libexpat1-dev nettle-dev python3 python3-pefile \
  "${packages[@]}"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor-json >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/baseline"
git -C "$root" archive "$baseline_commit" | tar -x -C "$work/baseline"
cmake -S "$work/baseline" -B "$work/baseline/build" -DCMAKE_BUILD_TYPE=Release -DVANTOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/baseline/build" --parallel "$(nproc)" --target vantor-json >/dev/null

list="$work/images.txt"
list_real_world_images

echo "baseline: $(git -C "$root" log -1 --format='%h %s' "$baseline_commit")"
/usr/bin/python3 - "$work/baseline/build/vantor-json" "$root/build/vantor-json" "$runs" "$list" <<'PY'
import resource, subprocess, sys, time
baseline, current, runs, names = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def output_size(program):
    with open(names, "rb") as stdin:
        return len(subprocess.run([program, "-"], stdin=stdin, stdout=subprocess.PIPE, check=False).stdout)

# Timed with the output discarded, so that nothing else reads it meanwhile.
def run(program):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(names, "rb") as stdin:
        subprocess.run([program, "-"], stdin=stdin, stdout=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime

size = {program: output_size(program) for program in (baseline, current)}
best = {baseline: [float("inf")] * 2, current: [float("inf")] * 2}
for _ in range(runs):
    for program in (baseline, current):
        best[program] = [min(a, b) for a, b in zip(best[program], run(program))]
images = sum(1 for _ in open(names))
print(f"{images} images; best of {runs} alternating runs each")
print()
print("| build | output | wall | processor |")
print("|---|---:|---:|---:|")
for label, program in (("without resources (baseline)", baseline), ("with resources", current)):
    wall, processor = best[program]
    print(f"| {label} | {size[program] / 1048576:.1f} MiB | {wall:.2f} s | {processor:.2f} s |")
(bw, bp), (cw, cp) = best[baseline], best[current]
print(f"| ratio | | {cw / bw:.2f} | {cp / bp:.2f} |")
PY
