#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks our ssdeep (digest/ssdeep.cpp) against python3-ssdeep on a generated table of inputs.

    ssdeep_agreement.py --ssdeep-of PATH [--verbose]

Writes every input of the table to a temporary folder, has the ssdeep_of program (built with the
tests) hash each one whole and in other pieces (one byte at a time, odd-sized pieces, every split
in two for small inputs: the line names the first way that differs from the whole hash), and
compares each line with python3-ssdeep's ssdeep.hash() of the same bytes. The real images are
compared by hashes_agreement.py, through vantor-json.

The table, from a fixed seed: no bytes; 1 to 10 bytes (random, zero and 0xff); sizes 3 * 2^n * 64
- 1, + 0 and + 1 around every block-size boundary up to 2^24 bytes, random and ending in the 7 zero
bytes after which the rolling hash is 0; sizes just over 32 block sizes (where the halving
decides); all-zero and all-same bytes of several sizes; repeated short
patterns; bytes drawn from a few values only; text; and random data of many sizes.

Prints each difference and a summary line; exits with 1 on any difference, or when ssdeep_of
fails.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

import ssdeep

SEED = 20261214
# Boundaries up to this size (block size 3 * 2^16): each further one would double the bytes
# hashed, and above a few block sizes a boundary changes nothing but the block size's value.
LARGEST_BOUNDARY = 1 << 24


def table():
    """(name, bytes) of each input to compare, made one at a time."""
    rng = random.Random(SEED)
    yield "no bytes", b""
    for size in range(1, 11):
        yield f"{size} random bytes", rng.randbytes(size)
        yield f"{size} zero bytes", bytes(size)
        yield f"{size} bytes 0xff", b"\xff" * size
    level = 0
    while 3 * 2 ** level * 64 + 1 <= LARGEST_BOUNDARY:
        boundary = 3 * 2 ** level * 64
        for size in (boundary - 1, boundary, boundary + 1):
            yield f"{size} random bytes (boundary of block size {3 * 2 ** level})", rng.randbytes(size)
            yield f"{size} random bytes ending in 7 zeros", rng.randbytes(size - 7) + bytes(7)
        level += 1
    # Just over 32 block sizes, the first guess's part has about 32 characters: the halving's
    # threshold.
    for level in range(1, 9):
        block_size = 3 * 2 ** level
        for _ in range(12):
            size = rng.randrange(32 * block_size + 1, 34 * block_size)
            yield f"{size} random bytes, about 32 blocks of {block_size}", rng.randbytes(size)
    for size in (7, 64, 1000, 65536, 1000003):
        for value in (0, 0x41, 0xff):
            yield f"{size} bytes {value:#04x}", bytes([value]) * size
    for period in (2, 3, 7, 8, 64, 100):
        pattern = rng.randbytes(period)
        yield f"a {period}-byte pattern repeated over 200000 bytes", (pattern * (200000 // period + 1))[:200000]
    for _ in range(40):
        values = rng.randbytes(rng.randrange(2, 5))
        size = rng.randrange(1, 300000)
        yield f"{size} bytes from {len(values)} values", bytes(rng.choices(values, k=size))
    words = ["the", "image", "section", "import", "export", "resource", "\n", "0x", "of", "and"]
    text = " ".join(rng.choice(words) for _ in range(60000)).encode()
    for size in (100, 5000, len(text)):
        yield f"{size} bytes of text", text[:size]
    for _ in range(400):
        size = int(2 ** rng.uniform(0, 22))  # log-uniform, 1 byte to 4 MiB
        yield f"{size} random bytes", rng.randbytes(size)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ssdeep-of", required=True)
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()

    names, theirs, total = [], [], 0
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for name, data in table():
            names.append(name)
            theirs.append(ssdeep.hash(data))
            total += len(data)
            paths.append(os.path.join(folder, str(len(paths))))
            with open(paths[-1], "wb") as file:
                file.write(data)
        run = subprocess.run([options.ssdeep_of], input="".join(path + "\n" for path in paths),
                             capture_output=True, text=True)
    ours = run.stdout.splitlines()
    if run.returncode != 0 or len(ours) != len(names):
        print(f"ssdeep_of failed (exit status {run.returncode}, {len(ours)} lines for {len(names)} inputs): "
              f"{run.stderr}")
        return 1
    differences = 0
    for name, mine, hash_of_theirs in zip(names, ours, theirs):
        if mine != hash_of_theirs:
            differences += 1
            print(f"DIFFERENT {name}: ours {mine!r}, python3-ssdeep {hash_of_theirs!r}")
        elif options.verbose:
            print(f"same {name}: {mine}")
    print(f"ssdeep: {len(names)} inputs ({total} bytes), {len(names) - differences} agree with python3-ssdeep, "
          f"{differences} differ")
    return 0 if differences == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
