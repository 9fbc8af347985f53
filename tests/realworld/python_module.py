#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python module over real images, their names on standard input one a line: scan_lines gives
vantor-json's lines byte for byte, examine gives json.loads of them, and each image examined from
memory gives the answer of its file. run.sh runs it with the sanitized module on PYTHONPATH."""
import argparse
import json
import os
import subprocess
import sys

import vantor


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--vantor-json", required=True, help="the vantor-json program to compare with")
    arguments = parser.parse_args()
    names = [name for name in sys.stdin.buffer.read().split(b"\n") if name]
    # vantor-json brings its own sanitizer runtime, if any: the one preloaded for the module stays out.
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    run = subprocess.run([arguments.vantor_json, "-j", "2", "-"], input=b"".join(name + b"\n" for name in names),
                         stdout=subprocess.PIPE, env=environment, check=False)
    expected = run.stdout.decode("utf-8").split("\n")[:-1]
    if run.returncode not in (0, 1) or len(expected) != len(names):
        sys.exit(f"python_module: vantor-json ended with {run.returncode} after {len(expected)} of {len(names)} lines")
    differences = []
    for name, line, scanned in zip(names, expected, vantor.scan_lines(names, jobs=2)):
        with open(name, "rb") as image:
            data = image.read()
        for way, answer in (("scan_lines", scanned), ("examine", vantor.examine(name)),
                            ("examine_bytes", vantor.examine_bytes(data, name))):
            if answer != (line if way == "scan_lines" else json.loads(line)):
                differences.append(f"{os.fsdecode(name)}: {way} differs from vantor-json")
    for difference in differences:
        print(difference)
    print(f"python_module: {len(names)} images, scan_lines, examine and examine_bytes against vantor-json: "
          f"{len(differences)} differences")
    sys.exit(1 if differences else 0)


if __name__ == "__main__":
    main()
