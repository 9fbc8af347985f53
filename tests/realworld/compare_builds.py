#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs two builds of vantor on the same real PE images and requires byte-identical answers.

    compare_builds.py --reference PROGRAM --candidate COMMAND [--package NAME]... [--count N]
                      [--jobs N] [--timeout SECONDS] [PATH]...

The candidate is a command split at blanks, such as "qemu-i386-static build-i386/vantor". The
images are found as compare.py finds them. The reference's /e and /i reports choose about N of
them (default 300), half of each image kind (PE32, PE32+): the images with the most exports and
the most imported functions, then images spread evenly over the rest in path order. On each chosen
image both programs run /v, /e, /i and /f, and each pair of runs must agree byte for byte in
standard output, standard error and exit status.

Prints the choice, every difference (where the outputs first part) and one summary line; exits
with 1 on any difference or when no image was found.
"""
import argparse
import collections
import concurrent.futures
import os
import shlex
import subprocess
import sys
import time

import compare

COMMANDS = ("v", "e", "i", "f")
KIND_NAMES = {0x10B: "PE32", 0x20B: "PE32+"}


def image_kind(path):
    """The optional header's Magic, by name."""
    with open(path, "rb") as image:
        image.seek(60)
        image.seek(int.from_bytes(image.read(4), "little") + 24)
        magic = int.from_bytes(image.read(2), "little")
    return KIND_NAMES.get(magic, f"Magic 0x{magic:X}")


def run(command, image, letter, timeout):
    try:
        completed = subprocess.run(command + [image, "/" + letter], capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return ("timeout", b"", b"")
    return (completed.returncode, completed.stdout, completed.stderr)


def count_lines(output, prefix):
    return sum(1 for line in output.split(b"\n") if line.startswith(prefix))


def table_sizes(reference, image, timeout):
    """(exports, imported functions) as the reference lists them."""
    exports = run(reference, image, "e", timeout)[1]
    imports = run(reference, image, "i", timeout)[1]
    return count_lines(exports, b"Function Name:"), count_lines(imports, b"Imported by")


def choose(images, sizes, count):
    """About `count` images, shared equally among the kinds: the largest tables first."""
    by_kind = collections.defaultdict(list)
    for image in images:
        by_kind[image_kind(image)].append(image)
    chosen = []
    share = max(1, count // len(by_kind))
    for kind in sorted(by_kind):
        candidates = by_kind[kind]
        picked = []
        for table in (0, 1):  # exports, then imported functions
            largest = sorted(candidates, key=lambda image: (-sizes[image][table], image))
            picked += [image for image in largest[:share // 6] if image not in picked]
        rest = [image for image in candidates if image not in picked]
        wanted = max(0, share - len(picked))
        if rest and wanted:
            step = len(rest) / min(wanted, len(rest))
            picked += [rest[int(i * step)] for i in range(min(wanted, len(rest)))]
        chosen += picked
    return sorted(chosen)


def first_difference(ours, theirs):
    at = next((i for i, (a, b) in enumerate(zip(ours, theirs)) if a != b), min(len(ours), len(theirs)))
    return f"from byte {at}: {ours[at:at + 80]!r} instead of {theirs[at:at + 80]!r}"


def compare_runs(job):
    reference, candidate, image, letter, timeout = job
    expected = run(reference, image, letter, timeout)
    actual = run(candidate, image, letter, timeout)
    differences = []
    for field, ours, theirs in zip(("exit status", "standard output", "standard error"), actual, expected):
        if ours != theirs:
            detail = first_difference(ours, theirs) if isinstance(ours, bytes) and isinstance(theirs, bytes) \
                else f"{ours} instead of {theirs}"
            differences.append(f"{image} /{letter}: {field} {detail}")
    return differences


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reference", required=True, help="the vantor program whose answers are expected")
    parser.add_argument("--candidate", required=True, help="the command whose answers are checked")
    parser.add_argument("--package", action="append", default=[], help="a Debian package whose files to examine")
    parser.add_argument("--count", type=int, default=300, help="images to choose")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="runs at once")
    parser.add_argument("--timeout", type=float, default=120, help="seconds one run may take")
    parser.add_argument("paths", nargs="*", help="images, or folders to search for images")
    options = parser.parse_args()

    started = time.monotonic()
    reference = [os.path.abspath(options.reference)]
    candidate = shlex.split(options.candidate)
    images = compare.find_images(options.package, options.paths)
    if not images:
        sys.exit("compare_builds.py: no PE image found")
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        sizes = dict(zip(images, pool.map(lambda image: table_sizes(reference, image, options.timeout), images)))
        chosen = choose(images, sizes, options.count)
        kinds = collections.Counter(image_kind(image) for image in chosen)
        print(f"{len(chosen)} of {len(images)} images chosen ("
              + ", ".join(f"{kinds[kind]} {kind}" for kind in sorted(kinds)) + "): "
              f"{sum(sizes[i][0] for i in chosen)} exports and {sum(sizes[i][1] for i in chosen)} imported "
              f"functions; the most in one image: {max(sizes[i][0] for i in chosen)} exports, "
              f"{max(sizes[i][1] for i in chosen)} imported functions")
        jobs = [(reference, candidate, image, letter, options.timeout) for image in chosen for letter in COMMANDS]
        results = list(pool.map(compare_runs, jobs))

    differing = [found for found in results if found]
    for found in differing:
        print("\n".join(found))
    print(f"{len(jobs)} checks: {len(jobs) - len(differing)} identical, {len(differing)} different, "
          f"in {time.monotonic() - started:.0f} s")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
