#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Prints the PE images of the real-world packages (packages.txt, installed, and the signed ones
that fetch_signed.sh unpacked), one path a line, found as compare.py finds them. Used by run.sh and the benchmarks that run on the same images."""
import os
import re

import compare


def packages():
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "packages.txt")) as listing:
        return [name for line in listing for name in re.sub("#.*", "", line).split()]


# The signed images that fetch_signed.sh unpacks, where it has.
SIGNED_IMAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "realworld-signed")

if __name__ == "__main__":
    signed = [SIGNED_IMAGES] if os.path.isdir(SIGNED_IMAGES) else []
    print("\n".join(compare.find_images(packages(), signed)))
