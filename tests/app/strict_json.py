#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reads JSON Lines on standard input as strictly as JSON allows and writes back every string.

Each line must be valid UTF-8 holding one JSON object: no lone surrogate (which Python's parser
would let through as "\\ud800"), no repeated member name, no NaN or Infinity. Writes every string
value, in document order, as the bytes its code points U+0000..U+00FF stand for, each followed by
a zero byte; a string with a code point above U+00FF is an error. Exits with 1 and a message on
standard error at the first fault.
"""
import json
import sys


def unique_members(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        raise ValueError(f"repeated member name in {names}")
    return dict(pairs)


def reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def strings(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, dict):
        for member in value.values():
            yield from strings(member)
    elif isinstance(value, list):
        for element in value:
            yield from strings(element)


def main():
    out = sys.stdout.buffer
    data = sys.stdin.buffer.read()
    if not data.endswith(b"\n"):
        sys.exit("the input does not end with a line break")
    for number, raw in enumerate(data.split(b"\n")[:-1], start=1):
        try:
            value = json.loads(raw.decode("utf-8", errors="strict"), object_pairs_hook=unique_members,
                               parse_constant=reject_constant)
            if not isinstance(value, dict):
                raise ValueError("a line that is not an object")
            for text in strings(value):
                text.encode("utf-8")  # a lone surrogate does not encode
                out.write(text.encode("latin-1") + b"\0")
        except (ValueError, UnicodeError) as error:
            sys.exit(f"line {number}: {error}")


if __name__ == "__main__":
    main()
