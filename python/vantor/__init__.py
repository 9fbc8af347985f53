# SPDX-License-Identifier: Apache-2.0
"""vantor's answers about Windows PE files, in Python.

Every answer is the object that ``vantor-json`` writes for the same file, as a ``dict``: the same
members, the same strings and the same errors. Their schema is the page ``vantor-json.md`` in this
package's folder (``SCHEMA`` is its path). A file that cannot be examined is an answer too,
holding ``error``: no file raises an exception. Wrong arguments raise the usual ``TypeError`` or
``ValueError``.

    >>> import vantor
    >>> answer = vantor.examine("samples/sample32.dll")
    >>> answer["kind"], answer["validation"]["valid"]
    ('PE32', True)
"""

import collections
import enum
import operator
import os
from concurrent.futures import ThreadPoolExecutor

from vantor import _vantor
from vantor._vantor import QUESTIONS, Questions, __version__, describe_file
from vantor._vantor import examine_bytes as _examine_bytes
from vantor._vantor import examine_file as _examine_file

__all__ = ["QUESTIONS", "SCHEMA", "Archives", "ErrorCode", "__version__", "examine", "examine_bytes", "scan",
           "scan_lines"]

# The page that documents every member of the answers, shipped in the package.
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "vantor-json.md")


class ErrorCode(str, enum.Enum):
    """The ``code`` beside every ``error`` of an answer: why a question (or the whole file, or a part
    of a question) has no answer. A member equals the str that the answer holds, so
    ``answer["exports"].get("code") == ErrorCode.ABSENT`` tests it."""

    ABSENT = "absent"  #: the image has no such part
    MALFORMED = "malformed"  #: the part is there but breaks its format's rules
    OUTSIDE_FILE = "outside_file"  #: the part, or what it points at, lies beyond the end of the file
    LIMIT = "limit"  #: a limit of vantor's cut it
    UNREADABLE = "unreadable"  #: the file could not be opened or read
    OUT_OF_MEMORY = "out_of_memory"  #: memory ran out while answering
    UNSUPPORTED = "unsupported"  #: this build cannot answer the question


# As vantor-json -j: more threads than this would only wait for the disk and each other.
_MOST_JOBS = 1024


class Archives:
    """How scan() and scan_lines() read archives, as vantor-json --archives and its options do: a
    path that is an archive (zip, 7z, rar, tar, cpio, ISO 9660, cab, ar, lha) gives one answer per
    member in its place. ``depth``: archives opened inside archives, 0 to 3 (--archive-depth);
    ``passwords``: tried in order on encrypted zip members, str or bytes (--password), never shown;
    ``skip_non_images``: leave out members that do not start with MZ (--skip-non-images)."""

    __slots__ = ("depth", "passwords", "skip_non_images")

    def __init__(self, depth=1, passwords=(), skip_non_images=False):
        if isinstance(passwords, (str, bytes)):
            raise TypeError("passwords must be an iterable of passwords, not one password")
        depth = operator.index(depth)
        if not 0 <= depth <= _vantor.DEEPEST_NESTING:
            raise ValueError(f"depth must be from 0 to {_vantor.DEEPEST_NESTING}, not {depth}")
        self.depth = depth
        self.passwords = tuple(passwords)
        for password in self.passwords:
            if not isinstance(password, (str, bytes)):
                raise TypeError(f"a password is str or bytes, not {type(password).__name__}")
        self.skip_non_images = bool(skip_non_images)

    def __repr__(self):
        # The passwords stay out of what may be logged.
        return (f"Archives(depth={self.depth}, passwords=<{len(self.passwords)} given>, "
                f"skip_non_images={self.skip_non_images})")


def examine(path, only=None):
    """Examines the file at ``path`` (str, bytes or os.PathLike) and returns vantor-json's object
    for it as a dict. A file that does not load gives a dict whose ``error`` says why. ``only``
    asks only some questions, as vantor-json --only does: their member names (see QUESTIONS) as
    an iterable of str or as one comma-separated str; an empty one asks none (the answer then
    holds the file's name, size and kind)."""
    return _examine_file(path, _asked(only))


def examine_bytes(data, name=None, only=None):
    """Examines a PE image held in memory: ``data`` is a bytes-like object (bytes, bytearray,
    memoryview, mmap), read in place, never written to disk. The answer is the one a file holding
    those bytes and named ``name`` (str, bytes or os.PathLike) gets from examine(); its ``file``
    member is ``name``, or "" when ``name`` is None. ``only`` is examine()'s."""
    return _examine_bytes(data, name, _asked(only))


def scan_lines(paths, jobs=None, only=None, archives=None):
    """Examines each file of the iterable ``paths`` and yields vantor-json's line for it as text,
    without the line break, in the order of ``paths``: ``"\\n".join`` of them, each line ended by
    a line break, is byte for byte what ``vantor-json`` writes for the same names. ``jobs`` files
    are examined at a time, on threads of their own (default: one per processor; the interpreter
    lock is released while a file is examined). ``paths`` is read as the answers are taken, at
    most 2 × ``jobs`` ahead of them. ``only`` is examine()'s, as vantor-json --only.

    Each path gets its answer, as vantor-json's command line gives one to each name: a name that
    is empty or too long for the system is an answer whose ``error`` says so. A path that no file
    can have (one holding a zero byte) or that is no path at all stops the scan where a list of
    vantor-json stops at a zero byte: the answers before it are yielded, then ValueError (or
    TypeError) names its place in ``paths``.

    ``archives`` (an Archives, or True for its defaults) reads archives as vantor-json --archives
    does: a path that holds one gives the lines of its members in its place, in the archive's
    order, each examined from memory; the other paths are examined as files. A member is read only
    when its answer is taken, so one archive's members are examined one at a time, while the
    paths after the archive are examined ahead on the other threads."""
    return _in_order(describe_file, paths, jobs, only, archives, as_text=True)


def scan(paths, jobs=None, only=None, archives=None):
    """Examines each file of the iterable ``paths`` and yields vantor-json's object for it as a
    dict, in the order of ``paths``, ``jobs`` files at a time as scan_lines() does; ``archives``
    is scan_lines()'s."""
    return _in_order(_examine_file, paths, jobs, only, archives, as_text=False)


def _in_order(describe, paths, jobs, only, archives, as_text):
    if isinstance(paths, (str, bytes, os.PathLike)):
        raise TypeError("paths must be an iterable of paths, not one path")
    questions = _asked(only)
    if archives is True:
        archives = Archives()
    if archives not in (None, False):
        if not isinstance(archives, Archives):
            raise TypeError(f"archives must be an Archives, True or None, not {type(archives).__name__}")
        if not hasattr(_vantor, "open_archive"):
            raise ValueError("archives are not available in this build: it has no archive library")
        describe = _archive_or_file(describe, archives, as_text)
    return _answers(describe, _file_names(iter(paths)), _job_count(jobs), questions)


def _archive_or_file(describe, archives, as_text):
    """`describe` that gives, for a file holding an archive, the iterator of its members' answers."""
    def archive_or_file(name, questions):
        members = _vantor.open_archive(name, questions, archives.depth, list(archives.passwords),
                                       archives.skip_non_images, as_text)
        return describe(name, questions) if members is None else members
    return archive_or_file


def _asked(only):
    return None if only is None else Questions(only)


def _job_count(jobs):
    if jobs is None:
        return min(os.cpu_count() or 1, _MOST_JOBS)
    count = operator.index(jobs)
    if not 1 <= count <= _MOST_JOBS:
        raise ValueError(f"jobs must be from 1 to {_MOST_JOBS}, not {count}")
    return count


def _file_names(paths):
    """The names of `paths` as the system is given them, in order; at an entry that is no file's
    name, TypeError or ValueError naming its place."""
    for place, path in enumerate(paths):
        try:
            name = os.fsencode(path)
        except TypeError:
            raise TypeError(f"paths[{place}] is no path: {type(path).__name__} is not str, bytes or os.PathLike") from None
        if b"\0" in name:
            raise ValueError(f"paths[{place}] holds a zero byte, which no file name can hold")
        yield name


def _answers(describe, names, jobs, questions):
    """The answers of `names`, in order; an archive's answer is the iterator of its members'."""
    for answer in _answers_in_order(describe, names, jobs, questions):
        if isinstance(answer, (dict, str)):
            yield answer
        else:
            yield from answer


def _answers_in_order(describe, names, jobs, questions):
    if jobs == 1:
        for name in names:
            yield describe(name, questions)
        return
    pool = ThreadPoolExecutor(max_workers=jobs, thread_name_prefix="vantor-scan")
    try:
        under_way = collections.deque()
        try:
            for name in names:
                under_way.append(pool.submit(describe, name, questions))
                if len(under_way) == 2 * jobs:
                    yield under_way.popleft().result()
        except Exception:
            # The answers before an entry that stops the scan come first.
            while under_way:
                yield under_way.popleft().result()
            raise
        while under_way:
            yield under_way.popleft().result()
    finally:
        # A scan left early waits for the files being examined and starts no other.
        pool.shutdown(wait=True, cancel_futures=True)
