# SPDX-License-Identifier: Apache-2.0
"""vantor's answers about Windows PE files, in Python.

Every answer is the object that ``vantor-json`` writes for the same file, as a ``dict``: the same
members, the same strings and the same errors (its schema is doc/vantor-json.md). A file that
cannot be examined is an answer too, holding ``error``: no file raises an exception. Wrong
arguments raise the usual ``TypeError`` or ``ValueError``.

    >>> import vantor
    >>> answer = vantor.examine("samples/sample32.dll")
    >>> answer["kind"], answer["validation"]["valid"]
    ('PE32', True)
"""

import collections
import contextlib
import json
import operator
import os
from concurrent.futures import ThreadPoolExecutor

from vantor._vantor import QUESTIONS, Questions, __version__, describe_bytes, describe_file

__all__ = ["QUESTIONS", "__version__", "examine", "examine_bytes", "scan", "scan_lines"]

# As vantor-json -j: more threads than this would only wait for the disk and each other.
_MOST_JOBS = 1024


def examine(path, only=None):
    """Examines the file at ``path`` (str, bytes or os.PathLike) and returns vantor-json's object
    for it as a dict. A file that does not load gives a dict whose ``error`` says why. ``only``
    asks only some questions, as vantor-json --only does: their member names (see QUESTIONS) as
    an iterable of str or as one comma-separated str."""
    return json.loads(describe_file(path, _asked(only)))


def examine_bytes(data, name=None, only=None):
    """Examines a PE image held in memory: ``data`` is a bytes-like object (bytes, bytearray,
    memoryview, mmap), read in place, never written to disk. The answer is the one a file holding
    those bytes and named ``name`` (str, bytes or os.PathLike) gets from examine(); its ``file``
    member is ``name``, or "" when ``name`` is None. ``only`` is examine()'s."""
    return json.loads(describe_bytes(data, name, _asked(only)))


def scan_lines(paths, jobs=None, only=None):
    """Examines each file of the iterable ``paths`` and yields vantor-json's line for it as text,
    without the line break, in the order of ``paths``: ``"\\n".join`` of them, each line ended by
    a line break, is byte for byte what ``vantor-json`` writes for the same names. ``jobs`` files
    are examined at a time, on threads of their own (default: one per processor; the interpreter
    lock is released while a file is examined). ``paths`` is read as the answers are taken, at
    most 2 × ``jobs`` ahead of them. ``only`` is examine()'s, as vantor-json --only."""
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not one path")
    return _lines(iter(paths), _job_count(jobs), _asked(only))


def scan(paths, jobs=None, only=None):
    """Examines each file of the iterable ``paths`` and yields vantor-json's object for it as a
    dict, in the order of ``paths``, ``jobs`` files at a time as scan_lines() does."""
    return _answers(scan_lines(paths, jobs, only))


def _asked(only):
    return None if only is None else Questions(only)


def _job_count(jobs):
    if jobs is None:
        return min(os.cpu_count() or 1, _MOST_JOBS)
    count = operator.index(jobs)
    if not 1 <= count <= _MOST_JOBS:
        raise ValueError(f"jobs must be from 1 to {_MOST_JOBS}, not {count}")
    return count


def _answers(lines):
    with contextlib.closing(lines):
        for line in lines:
            yield json.loads(line)


def _lines(paths, jobs, questions):
    if jobs == 1:
        for path in paths:
            yield describe_file(path, questions)
        return
    pool = ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="vantor-scan")
    try:
        under_way = collections.deque()
        for path in paths:
            under_way.append(pool.submit(describe_file, path, questions))
            if len(under_way) == 2 * jobs:
                yield under_way.popleft().result()
        while under_way:
            yield under_way.popleft().result()
    finally:
        # A scan left early waits for the files being examined and starts no other.
        pool.shutdown(wait=True, cancel_futures=True)
