# SPDX-License-Identifier: Apache-2.0
"""Examines a list of PE files on a Dask cluster and writes vantor-json's JSON Lines.

    python3 -m vantor.dask_scan --scheduler ADDRESS [-0] [--only QUESTIONS] [-o OUT] [--batch N] < LIST

LIST names one file per line (with -0: names end with a zero byte), read as `vantor-json -` reads
its list, with the same rules and messages. The names are sent to the workers in batches; each
worker examines its batch with vantor and sends back the lines, which are written in the order of
the list, each exactly as `vantor-json -` writes it for that name. The workers open the names as
given: a relative name is taken from each worker's own working directory.

The exit status is vantor-json's: 0 when every file could be loaded and everything was written, 1
when a file could not be loaded, the list has a fault or the output cannot be written.
"""
import argparse
import collections
import json
import os
import sys

PROGRAM = "vantor.dask_scan"
# Names per task: enough that a task's scheduling costs little beside the files it examines
# (a real image takes about a millisecond), few enough that the work spreads over the workers.
DEFAULT_BATCH = 64
# The longest name the system accepts as a path, in bytes (PATH_MAX counts the terminating zero).
LONGEST_NAME = os.pathconf("/", "PC_PATH_MAX") - 1
# Bytes of the list read at a time.
READ_SIZE = 1 << 16


class ListProblem:
    """A fault of the list: a name skipped, or (`ends` true) the end of what can be read."""

    def __init__(self, text, ends):
        self.text = text
        self.ends = ends


def read_names(stream, separator):
    """Yields the names of the list on `stream` (a binary stream), as bytes, and a ListProblem for
    each fault. The empty names are left out. After a ListProblem that ends the list, nothing more
    is yielded. Memory stays bounded whatever the list holds."""
    zero_separated = separator == b"\0"
    number = 1  # of the name being read, empty ones included

    def place():
        return ("name " if zero_separated else "line ") + str(number)

    name = bytearray()
    too_long = False
    while True:
        try:
            chunk = stream.read1(READ_SIZE)
        except OSError as error:
            # What was read of the name is not a name: nothing partial is examined.
            yield ListProblem("error reading standard input: " + (error.strerror or "unknown error"), True)
            return
        at = 0
        while at < len(chunk) or not chunk:
            end = chunk.find(separator, at) if chunk else -1
            piece = chunk[at:end if end >= 0 else len(chunk)]
            if not zero_separated and b"\0" in piece:
                yield ListProblem("standard input holds a zero byte, in " + place() +
                                  ": names separated by zero bytes need -0", True)
                return
            # Past the longest name, the rest of it is read and dropped.
            room = LONGEST_NAME - len(name)
            if len(piece) > room:
                too_long = True
            else:
                name += piece
            if end < 0 and chunk:
                break
            if too_long:
                which = place() if zero_separated else "the name in " + place()
                yield ListProblem(which + " of standard input is longer than " + str(LONGEST_NAME) +
                                  " bytes, the longest path the system accepts: skipped", False)
            elif name:
                yield bytes(name)
            if not chunk:
                return
            name = bytearray()
            too_long = False
            number += 1
            at = end + 1


def describe_batch(names, only):
    """The task run on a worker: vantor-json's line for each name, in order, answering the
    questions of `only` (vantor-json --only's value; None: all)."""
    from vantor import _vantor

    questions = None if only is None else _vantor.Questions(only)
    return [_vantor.describe_file(name, questions) for name in names]


_DECODER = json.JSONDecoder()


def loaded(line):
    """Whether the file of the line could be loaded: an object of a file that could not be holds
    the file's name (and its bytes) and then its `error`."""
    at = len('{"file":')
    _, at = _DECODER.raw_decode(line, at)
    if line.startswith(',"file_bytes":', at):
        _, at = _DECODER.raw_decode(line, at + len(',"file_bytes":'))
    return not line.startswith(',"error":', at)


class ClusterFailed(Exception):
    """A task could not be run: what it raised on its worker, or why the cluster could not run it."""


class OutputFailed(Exception):
    """The lines can no longer be written; the message says why, or is empty when the reader went
    away (`| head`), which ends the run quietly."""


class Scan:
    """One run: reads the list, keeps a bounded number of batches on the cluster and writes their
    lines in the order of the list."""

    def __init__(self, client, batch, only, out, out_name, err):
        self.client = client
        self.batch = batch
        self.only = only
        self.out = out
        self.out_name = out_name
        self.err = err
        self.failed = False
        # Two batches per worker thread: one being examined, one waiting for its turn.
        threads = sum(client.nthreads().values())
        self.most_pending = 2 * max(threads, 1)
        self.pending = collections.deque()

    def run(self, names):
        waiting = []
        for name in names:
            if isinstance(name, ListProblem):
                self.err.write(PROGRAM + ": " + name.text + "\n")
                self.err.flush()
                self.failed = True
                continue
            waiting.append(name)
            if len(waiting) == self.batch:
                self.submit(waiting)
                waiting = []
        if waiting:
            self.submit(waiting)
        while self.pending:
            self.write_oldest()

    def submit(self, names):
        while len(self.pending) >= self.most_pending:
            self.write_oldest()
        self.pending.append(self.client.submit(describe_batch, names, self.only, pure=False))

    def write_oldest(self):
        try:
            lines = self.pending.popleft().result()
        except Exception as error:  # raised on the worker (vantor not installed there) or by Dask
            raise ClusterFailed("%s: %s" % (type(error).__name__, error)) from error
        try:
            for line in lines:
                if not loaded(line):
                    self.failed = True
                self.out.write(line.encode("utf-8") + b"\n")
            # Each batch goes out as soon as the batches before it are out.
            self.out.flush()
        except BrokenPipeError:
            raise OutputFailed("")
        except OSError as error:
            raise OutputFailed("error writing %s: %s" % (self.out_name, error.strerror or error))


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m " + PROGRAM,
        description="Examines the PE files named on standard input on a Dask cluster and writes "
                    "one JSON object per file and line, as vantor-json - does, in the order of the list.")
    parser.add_argument("--scheduler", required=True, metavar="ADDRESS",
                        help="the Dask scheduler, for example tcp://10.0.0.1:8786")
    parser.add_argument("-0", "--null", action="store_true",
                        help="names on standard input end with a zero byte, not a line break")
    parser.add_argument("--only", metavar="QUESTIONS",
                        help="answer only these questions, separated by commas, as vantor-json --only")
    parser.add_argument("-o", "--output", metavar="OUT", help="write the lines to OUT (default: standard output)")
    parser.add_argument("--batch", type=int, default=DEFAULT_BATCH, metavar="N",
                        help="names per task (default: %(default)s)")
    options = parser.parse_args(argv)
    if options.batch < 1:
        parser.error("the number of names per task must be at least 1, not %d" % options.batch)
    if options.only is not None:
        from vantor import _vantor

        try:
            _vantor.Questions(options.only)
        except ValueError as error:
            parser.error(str(error))

    from distributed import Client

    def complain(text):
        sys.stderr.write("%s: %s\n" % (PROGRAM, text))
        return 1

    try:
        out = open(options.output, "wb") if options.output else sys.stdout.buffer
    except OSError as error:
        return complain("cannot write %s: %s" % (options.output, error.strerror))
    try:
        client = Client(options.scheduler)
    except (OSError, ValueError) as error:  # ValueError: an address Dask cannot read
        return complain("cannot reach the scheduler %s: %s" % (options.scheduler, error))
    try:
        scan = Scan(client, options.batch, options.only, out, options.output or "standard output", sys.stderr)
        scan.run(read_names(sys.stdin.buffer, b"\0" if options.null else b"\n"))
        if out is not sys.stdout.buffer:
            out.close()
        return 1 if scan.failed else 0
    except OutputFailed as failure:
        if not str(failure):
            # Nothing more goes to the reader that went away, not even at the interpreter's exit.
            os.dup2(os.open(os.devnull, os.O_WRONLY), out.fileno())
            return 1
        return complain(str(failure))
    except ClusterFailed as failure:
        return complain("a task failed: %s" % failure)
    except OSError as error:
        # The scheduler went away.
        return complain("the cluster failed: %s" % error)
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main())
