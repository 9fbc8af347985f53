# SPDX-License-Identifier: Apache-2.0
"""Two vantor-json command lines over the same list of file names, side by side in one run: RUNS
alternating runs of each, the output's size, the best wall-clock and processor times and their
ratios, as a Markdown table. Each command reads the names on standard input (its last argument
is "-"). Not a test: nothing here passes or fails on a figure.
  python3 side_by_side.py RUNS NAMES 'LABEL A' 'COMMAND A' 'LABEL B' 'COMMAND B'
The commands are split on blanks; B is the one measured against A."""
import resource
import shlex
import subprocess
import sys
import time

runs, names = int(sys.argv[1]), sys.argv[2]
(label_a, command_a), (label_b, command_b) = (sys.argv[3], shlex.split(sys.argv[4])), (sys.argv[5], shlex.split(sys.argv[6]))
commands = {label_a: command_a, label_b: command_b}


def output_size(command):
    with open(names, "rb") as stdin:
        return len(subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, check=False).stdout)


# Timed with the output discarded, so that nothing else reads it meanwhile.
def run(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(names, "rb") as stdin:
        subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, check=False)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


size = {label: output_size(command) for label, command in commands.items()}
best = {label: [float("inf")] * 2 for label in commands}
for _ in range(runs):
    for label, command in commands.items():
        best[label] = [min(a, b) for a, b in zip(best[label], run(command))]
images = sum(1 for _ in open(names))
print(f"{images} images; best of {runs} alternating runs each")
print()
print("| run | output | wall | processor |")
print("|---|---:|---:|---:|")
for label in commands:
    wall, processor = best[label]
    print(f"| {label} | {size[label] / 1048576:.1f} MiB | {wall:.2f} s | {processor:.2f} s |")
(aw, ap), (bw, bp) = best[label_a], best[label_b]
print(f"| ratio | | {bw / aw:.2f} | {bp / ap:.2f} |")
