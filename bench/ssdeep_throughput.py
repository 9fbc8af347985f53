#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The peer of bench/hash_throughput.cpp's ssdeep line: python3-ssdeep's ssdeep.hash() (Debian's
libfuzzy) over the files named on standard input, each read into memory first, in processor time.
Prints a line of the same table: seconds and MB/s. Part of bench/hashes.sh; not a test."""
import sys
import time

import ssdeep

seconds = 0.0
total = 0
for path in sys.stdin.read().splitlines():
    with open(path, "rb") as file:
        data = file.read()
    total += len(data)
    start = time.process_time()
    ssdeep.hash(data)
    seconds += time.process_time() - start
print(f"| ssdeep of python3-ssdeep (libfuzzy) | {seconds:.3f} s | {total / 1e6 / seconds:.0f} |")
