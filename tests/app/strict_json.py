#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reads JSON Lines on standard input as strictly as JSON allows and writes back every string.

The lines are read by the real-world run's strict reader (tests/realworld/json_agreement.py):
valid UTF-8, one object per line, no repeated member name, no lone surrogate, no NaN. Writes
every string value, in document order, as the bytes its code points U+0000..U+00FF stand for,
each followed by a zero byte; a string with a code point above U+00FF is an error. Exits with 1
and a message on standard error at the first fault.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "realworld"))
import json_agreement  # noqa: E402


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
    data = sys.stdin.buffer.read()
    if not data.endswith(b"\n"):
        sys.exit("the input does not end with a line break")
    try:
        for value in json_agreement.parse_lines(data):
            sys.stdout.buffer.write(b"".join(text.encode("latin-1") + b"\0" for text in strings(value)))
    except (json_agreement.InvalidJson, UnicodeError) as error:
        sys.exit(str(error))


if __name__ == "__main__":
    main()
