#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the PE images of the real-world packages (packages.txt, installed), one path a line,
found as compare.py finds them. Used by run.sh and the benchmarks that run on the same images."""
import os
import re

import compare


def packages():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "packages.txt")) as listing:
        return [name for line in listing for name in re.sub("#.*", "", line).split()]


if __name__ == "__main__":
    print("\n".join(compare.find_images(packages(), [])))
