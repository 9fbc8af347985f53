#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Times the /e and /i reports of this build beside a baseline build of vantor (for example one
# built from the commit before names were escaped), on large generated images whose names need no
# escape, and checks that both print the same bytes. Prints the best wall-clock and processor
# times of RUNS alternating runs of each; not a test: nothing passes or fails on a figure.
#   bash bench/escaped_names.sh BASELINE_PROGRAM [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
baseline="$1"
runs="${2:-15}"

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build" --parallel "$(nproc)" --target vantor make_export_image make_import_image >/dev/null
vantor="$root/build/vantor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$root/build/bench/make_export_image" exports 100000 "$work/exports.dll"
"$root/build/bench/make_import_image" "$work/imports.exe" 20 5000

# Alternating runs of the two builds; the best wall-clock time and the best processor time (user
# and system) of each, in milliseconds. On a shared machine the processor time is the steadier.
/usr/bin/python3 - "$baseline" "$vantor" "$runs" "$work" <<'PY'
import resource, subprocess, sys, time
baseline, vantor, runs, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

def run(program, path, option):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run([program, path, option], stdout=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall * 1000, (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) * 1000

print("| image | option | baseline wall | this build wall | baseline processor | this build processor | processor ratio |")
print("|---|---|---:|---:|---:|---:|---:|")
for file, option, label in (("exports.dll", "/e", "100,000 exports"), ("imports.exe", "/i", "20 DLLs of 5,000 imports")):
    path = f"{work}/{file}"
    outputs = [subprocess.run([p, path, option], capture_output=True).stdout for p in (baseline, vantor)]
    if outputs[0] != outputs[1]:
        sys.exit(f"the two builds print different reports for {file} {option}")
    best = {baseline: [float("inf")] * 2, vantor: [float("inf")] * 2}
    for _ in range(runs):
        for program in (baseline, vantor):
            best[program] = [min(a, b) for a, b in zip(best[program], run(program, path, option))]
    (bw, bp), (vw, vp) = best[baseline], best[vantor]
    print(f"| {label} | `{option}` | {bw:.1f} | {vw:.1f} | {bp:.1f} | {vp:.1f} | {vp / bp:.2f} |")
PY
