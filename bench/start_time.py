# SPDX-License-Identifier: Apache-2.0
"""Per-file time of short runs, measured side by side: start_time.py IMAGE_LIST ROUNDS LABEL=COMMAND...

Each COMMAND is split on spaces; {} stands for the image. Every round runs every command once on
every image, the commands in a new order for each image, so that the load of a shared machine falls
on all of them alike. Each run is started directly (no shell), its output thrown away (to the file
START_TIME_OUTPUT names, /dev/null without it); its wall
time is taken around start and wait, its processor time from the kernel's account of the child.
Prints, per command, the mean and median wall time per file, the mean processor time per file,
and the ratio of each mean to the first command's."""
import os
import random
import statistics
import sys
import time


def run_once(argv, output):
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_DUP2, output, 1), (os.POSIX_SPAWN_DUP2, output, 2)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter_ns() - start
    if os.waitstatus_to_exitcode(status) < 0:
        sys.exit(f"{argv} ended by a signal")
    return wall / 1e6, (usage.ru_utime + usage.ru_stime) * 1e3


def main():
    list_path, rounds = sys.argv[1], int(sys.argv[2])
    commands = [named.split("=", 1) for named in sys.argv[3:]]
    with open(list_path, encoding="utf-8") as images_file:
        images = images_file.read().splitlines()
    random.seed(1)
    output = os.open(os.environ.get("START_TIME_OUTPUT", os.devnull), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    walls = {label: [] for label, _ in commands}
    processor = {label: [] for label, _ in commands}
    order = list(range(len(commands)))
    for _ in range(rounds):
        for image in images:
            random.shuffle(order)
            for index in order:
                label, template = commands[index]
                argv = [image if word == "{}" else word for word in template.split(" ")]
                wall, cpu = run_once(argv, output)
                walls[label].append(wall)
                processor[label].append(cpu)
    floor_wall = statistics.mean(walls[commands[0][0]])
    floor_cpu = statistics.mean(processor[commands[0][0]])
    print(f"{len(images)} images x {rounds} round(s); per file, in ms")
    print()
    print("| command | mean wall | median wall | mean wall / floor | mean processor | processor / floor |")
    print("|---|---:|---:|---:|---:|---:|")
    for label, _ in commands:
        wall = statistics.mean(walls[label])
        cpu = statistics.mean(processor[label])
        print(f"| {label} | {wall:.2f} | {statistics.median(walls[label]):.2f} | {wall / floor_wall:.2f} "
              f"| {cpu:.2f} | {cpu / floor_cpu:.2f} |")


if __name__ == "__main__":
    main()
