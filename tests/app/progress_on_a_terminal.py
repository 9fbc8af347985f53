#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs vantor-json with standard error on a pseudo-terminal and checks its status line.

Usage: progress_on_a_terminal.py "COMMAND" SAMPLE. COMMAND starts vantor-json (its words split at
blanks); SAMPLE is an image it examines. Prints "ok" when the line is drawn at once, erased at the
end and before a complaint, and absent with --no-progress; else what went wrong, with status 1.
"""
import os
import re
import subprocess
import sys


def terminal_output(command, stdin_bytes):
    """What the command writes on its standard error, a pseudo-terminal."""
    controller, terminal = os.openpty()
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=terminal)
    os.close(terminal)
    process.stdin.write(stdin_bytes)
    process.stdin.close()
    written = b""
    while True:
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # EIO: the program has ended and closed the terminal
            break
        if not chunk:
            break
        written += chunk
    os.close(controller)
    process.wait()
    return written.decode("latin-1")


def main():
    command = sys.argv[1].split()
    sample = sys.argv[2]
    problems = []

    shown = terminal_output(command + [sample, sample], b"")
    if not shown.startswith("\rvantor-json: 0/2 files, 0.0 files/s, 0 failed"):
        problems.append(f"not drawn at once: {shown!r}")
    if not re.search(r"\r +\r$", shown) or "\n" in shown:
        problems.append(f"not erased at the end: {shown!r}")

    quiet = terminal_output(command + ["--no-progress", sample], b"")
    if quiet:
        problems.append(f"--no-progress writes {quiet!r}")

    # The complaint starts on a line of its own, the status line erased before it (the terminal
    # turns its line break into CR LF).
    complaint = "vantor-json: standard input holds a zero byte, in line 2: names separated by zero bytes need -0\r\n"
    listed = terminal_output(command + ["-"], sample.encode() + b"\nx\0\n")
    if not listed.startswith("\rvantor-json: 0 files") or not re.search(r"\r +\r" + re.escape(complaint), listed):
        problems.append(f"the complaint is not on a line of its own: {listed!r}")

    print("\n".join(problems) if problems else "ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
