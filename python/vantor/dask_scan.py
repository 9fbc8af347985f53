# SPDX-License-Identifier: Apache-2.0
"""Examines a list of PE files on a Dask cluster and writes vantor-json's JSON Lines.

    python3 -m vantor.dask_scan --scheduler ADDRESS [-0] [--only QUESTIONS] [-o OUT] [--batch N]
                                [--timeout SECONDS] [--archives [--archive-depth N]
                                [--password WORD]... [--password-file F] [--skip-non-images]] < LIST

LIST names one file per line (with -0: names end with a zero byte), read as `vantor-json -` reads
its list, with the same rules and messages. The names are sent to the workers in batches; each
worker examines its batch with vantor and sends back its lines as one buffer, and the buffers are
written in the order of the list, each line exactly as `vantor-json -` writes it for that name. The
workers open the names as given: a relative name is taken from each worker's own working directory.

--archives and its options are vantor-json's: a name that is an archive gives the lines of its
members in its place, read on the worker from memory. Each name is then a task of its own (unless
--batch says otherwise): an archive holds the work of many files.

-o OUT writes to a new file beside OUT, which replaces OUT once every line is written: a scan that
fails or is interrupted leaves OUT as it was. An OUT that is no regular file (a pipe, a device) is
written to directly.

The exit status is vantor-json's: 0 when every file could be loaded and everything was written, 1
when a file could not be loaded, the list has a fault, the output cannot be written or the cluster
failed; 130 after an interrupt (Ctrl-C).
"""
import argparse
import collections
import contextlib
import ctypes
import json
import logging
import os
import signal
import stat
import sys
import tempfile
import threading
import time

PROGRAM = "vantor.dask_scan"
# Names per task: enough that a task's scheduling costs little beside the files it examines
# (a real image takes about a millisecond), few enough that the work spreads over the workers.
DEFAULT_BATCH = 64
# The longest name the system accepts as a path, in bytes (PATH_MAX counts the terminating zero).
LONGEST_NAME = os.pathconf("/", "PC_PATH_MAX") - 1
# Bytes of the list read at a time.
READ_SIZE = 1 << 16
# How long the scan waits for the scheduler, or for a worker, before it says that it waits: long
# enough that a cluster starting up or a worker being replaced goes unmentioned.
NOTICE_SECONDS = 5.0
# How often a scan waiting for a batch looks whether any worker is left.
LOOK_SECONDS = 0.5
# The exit status after an interrupt, the shell's for a program ended by SIGINT.
INTERRUPTED_STATUS = 128 + signal.SIGINT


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


# glibc's mallopt(3) parameters M_TRIM_THRESHOLD and M_MMAP_THRESHOLD, and the latter's value
# when the environment sets the former alone (which stops glibc from adapting it).
_M_TRIM_THRESHOLD = -1
_M_MMAP_THRESHOLD = -3
_DEFAULT_MMAP_THRESHOLD = 128 << 10
# While a batch runs: freed memory a worker keeps at the top of its heap for the next file, and
# the size from which a block gets a mapping of its own. More than a file takes (the library
# reads a file in blocks of 64 KiB; its largest objects take a few MiB), little beside a worker's
# memory, and no more than glibc accepts for the second (32 MiB on a 64-bit system).
_BATCH_HEAP_KEPT = 32 << 20
_heap_lock = threading.Lock()
_batches_running = 0


@contextlib.contextmanager
def _heap_kept_between_files():
    """Dask's nanny starts each worker with MALLOC_TRIM_THRESHOLD_=65536, so that glibc gives freed
    memory back to the system at once. Examining a file allocates and frees a few hundred KiB:
    under that setting the heap shrinks after every file, and a large block is mapped and
    unmapped each time, so that their pages are faulted in again for the next file, which made a
    file cost three times as much. While batches run, the worker keeps that memory for the next
    file; the settings it was started with are restored when the last running batch ends, and the
    heap then shrinks as they ask."""
    global _batches_running
    trim = os.environ.get("MALLOC_TRIM_THRESHOLD_", "")
    mmap = os.environ.get("MALLOC_MMAP_THRESHOLD_", str(_DEFAULT_MMAP_THRESHOLD))
    mallopt = getattr(ctypes.CDLL(None), "mallopt", None) if trim.isdigit() and mmap.isdigit() else None
    if mallopt is None:  # glibc's own thresholds, which adapt, or no glibc
        yield
        return
    with _heap_lock:
        if _batches_running == 0:
            mallopt(_M_TRIM_THRESHOLD, _BATCH_HEAP_KEPT)
            mallopt(_M_MMAP_THRESHOLD, _BATCH_HEAP_KEPT)
        _batches_running += 1
    try:
        yield
    finally:
        with _heap_lock:
            _batches_running -= 1
            if _batches_running == 0:
                mallopt(_M_MMAP_THRESHOLD, int(mmap))
                mallopt(_M_TRIM_THRESHOLD, int(trim))


def describe_batch(names, only, archives=None):
    """The task run on a worker: whether every file of `names` could be loaded, and vantor-json's
    lines for them, in order, each ended by a line break, as one UTF-8 buffer (one object to send
    back costs far less than a list of strings), answering the questions of `only` (vantor-json
    --only's value; None: all). `archives`, when given, is a vantor.Archives: a name that holds an
    archive gives its members' lines in its place."""
    from vantor import _vantor

    questions = None if only is None else _vantor.Questions(only)
    with _heap_kept_between_files():
        lines = []
        for name in names:
            members = None
            if archives is not None:
                members = _vantor.open_archive(name, questions, archives.depth, list(archives.passwords),
                                               archives.skip_non_images, True)
            if members is None:
                lines.append(_vantor.describe_file(name, questions))
            else:
                lines.extend(members)
    return all(map(loaded, lines)), "".join(line + "\n" for line in lines).encode("utf-8")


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
    """The scan cannot go on: a task raised on its worker, or the cluster cannot run it; the
    message says which."""


class OutputFailed(Exception):
    """The lines can no longer be written; the message says why, or is empty when the reader went
    away (`| head`), which ends the run quietly."""


class Interrupted(BaseException):
    """SIGINT arrived: the scan ends without writing another line. A BaseException, as
    KeyboardInterrupt is, so that no handler of a task's failure takes it for one when it arrives
    while the scan waits for a result."""


class Interrupts:
    """SIGINT as Interrupted, raised wherever the scan is, except while a batch is being written,
    which is finished first: the output stays whole lines."""

    def __init__(self):
        self.held = False
        self.arrived = False

    def __enter__(self):
        self.previous = signal.signal(signal.SIGINT, self.arrive)
        return self

    def __exit__(self, *exception):
        signal.signal(signal.SIGINT, self.previous)

    def arrive(self, number, frame):
        self.arrived = True
        if not self.held:
            raise Interrupted()

    @contextlib.contextmanager
    def held_back(self):
        self.held = True
        try:
            yield
        finally:
            self.held = False
        if self.arrived:
            raise Interrupted()


class Patience:
    """How the scan waits for the cluster: once it has waited NOTICE_SECONDS for the scheduler, or
    with no worker there, it says so on standard error (once a run); after `timeout` seconds
    (None: never) of either, the scan ends."""

    def __init__(self, address, timeout, err):
        self.address = address
        self.timeout = timeout
        self.err = err
        self.noticed = False
        self.workerless_since = None

    def notice(self, text):
        if not self.noticed:
            self.noticed = True
            self.err.write("%s: %s\n" % (PROGRAM, text))
            self.err.flush()

    @contextlib.contextmanager
    def connecting(self):
        """While the scheduler is being reached, a notice after NOTICE_SECONDS."""
        notice = threading.Timer(NOTICE_SECONDS, self.notice, ["waiting for the scheduler " + self.address])
        notice.daemon = True
        notice.start()
        try:
            yield
        finally:
            notice.cancel()

    def look(self, client):
        """Called while the scan waits for a batch: notices a cluster without workers, and raises
        ClusterFailed once it has had none for `timeout` seconds."""
        if client.status == "closed":  # Dask gave up reconnecting
            raise ClusterFailed("lost the connection to the scheduler " + self.address)
        if client.scheduler_info().get("workers"):
            self.workerless_since = None
            return
        now = time.monotonic()
        if self.workerless_since is None:
            self.workerless_since = now
        waited = now - self.workerless_since
        if waited >= NOTICE_SECONDS:
            self.notice("waiting for workers on " + self.address)
        if self.timeout is not None and waited >= self.timeout:
            raise ClusterFailed("no worker on %s for %g seconds (--timeout)" % (self.address, self.timeout))


class Scan:
    """One run: reads the list, keeps a bounded number of batches on the cluster and writes their
    lines in the order of the list."""

    def __init__(self, client, task, batch, only, archives, output, err, patience, interrupts):
        self.client = client
        self.task = task
        self.batch = batch
        self.only = only
        self.archives = archives
        self.output = output
        self.err = err
        self.patience = patience
        self.interrupts = interrupts
        self.failed = False
        self.pending = collections.deque()
        self.threads = 0
        self.threads_counted_at = None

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

    def most_pending(self):
        """Two batches per worker thread of the cluster as it is now: one being examined, one
        waiting for its turn. The threads are counted again every LOOK_SECONDS: asking the
        scheduler is a message there and back."""
        now = time.monotonic()
        if self.threads_counted_at is None or now - self.threads_counted_at >= LOOK_SECONDS:
            workers = self.client.scheduler_info().get("workers", {})
            self.threads = sum(worker.get("nthreads", 1) for worker in workers.values())
            self.threads_counted_at = now
        return 2 * max(self.threads, 1)

    def submit(self, names):
        while len(self.pending) >= self.most_pending():
            self.write_oldest()
        future = self.client.submit(self.task, names, self.only, self.archives, pure=False)
        done = threading.Event()
        future.add_done_callback(lambda _: done.set())
        self.pending.append((future, done))

    def write_oldest(self):
        future, done = self.pending[0]
        while not done.wait(LOOK_SECONDS):
            self.patience.look(self.client)
        try:
            all_loaded, lines = future.result()
        except Exception as error:  # raised on the worker (vantor not installed there) or by Dask
            raise ClusterFailed("a task failed: %s: %s" % (type(error).__name__, error)) from error
        self.pending.popleft()
        # The future's result is no longer kept on the cluster.
        future.release()
        self.failed |= not all_loaded
        with self.interrupts.held_back():
            self.output.write(lines)

    def cancel(self):
        """Lets go of the batches under way: the cluster stops them and keeps none of their lines."""
        futures = [future for future, _ in self.pending]
        self.pending.clear()
        if futures:
            with contextlib.suppress(Exception):
                self.client.cancel(futures)


class Output:
    """Where the lines go. A regular file named by -o is written as a new file beside it, which
    replaces it only when the scan has written everything (`finish`); standard output, and an OUT
    that is no regular file (a pipe, a device), take the lines as they come."""

    def __init__(self, name):
        self.name = name or "standard output"
        self.replaced = None
        if name is None:
            self.file = sys.stdout.buffer
            return
        try:
            mode = os.stat(name).st_mode
        except FileNotFoundError:
            mode = None
        except OSError as error:
            raise OutputFailed("cannot write %s: %s" % (name, error.strerror))
        if mode is not None and not stat.S_ISREG(mode):
            self.file = self.opened(lambda: open(name, "wb"))
            return
        # Beside the file a symbolic link names, so that the link stays and the rename is atomic.
        self.replaced = os.path.realpath(name)
        folder, base = os.path.split(self.replaced)
        descriptor, self.temporary = self.opened(
            lambda: tempfile.mkstemp(prefix="." + base + ".", suffix=".part", dir=folder))
        self.file = os.fdopen(descriptor, "wb")
        # The new file gets the mode the old one had, or the one open() would give a new file.
        umask = os.umask(0)
        os.umask(umask)
        os.fchmod(descriptor, stat.S_IMODE(mode) if mode is not None else 0o666 & ~umask)

    def opened(self, open_it):
        try:
            return open_it()
        except OSError as error:
            raise OutputFailed("cannot write %s: %s" % (self.name, error.strerror))

    def write(self, lines):
        try:
            self.file.write(lines)
            # Each batch goes out as soon as the batches before it are out.
            self.file.flush()
        except BrokenPipeError:
            raise OutputFailed("")
        except OSError as error:
            raise OutputFailed("error writing %s: %s" % (self.name, error.strerror or error))

    def finish(self):
        """Every line is written: OUT becomes the new file."""
        if self.file is sys.stdout.buffer:
            return
        try:
            self.file.close()
            if self.replaced is not None:
                os.rename(self.temporary, self.replaced)
                self.replaced = None
        except OSError as error:
            raise OutputFailed("error writing %s: %s" % (self.name, error.strerror or error))

    def abandon(self):
        """The scan failed: OUT stays as it was."""
        if self.file is sys.stdout.buffer:
            return
        with contextlib.suppress(OSError):
            self.file.close()
        if self.replaced is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.temporary)


def quiet_dask():
    """Standard error holds the scan's own messages only: what Dask logs in this process (a worker
    lost, a connection retried) the scan says in its own words when it matters, and the scheduler
    and the workers log it too. Levels alone would not do: Dask's logging configuration gives some
    loggers their own (distributed.client logs warnings, such as a gather rescheduled at an
    interrupt), and their records reach the handlers of the loggers above them whatever those
    loggers' levels; so the handlers are taken away too."""
    for name in ("distributed", "asyncio", "tornado", "bokeh"):
        logger = logging.getLogger(name)
        logger.handlers = [logging.NullHandler()]
        logger.propagate = False
        logger.setLevel(logging.CRITICAL + 1)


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
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="write the lines to OUT, replaced only once the scan has written them all "
                             "(default: standard output)")
    parser.add_argument("--batch", type=int, metavar="N",
                        help="names per task (default: %d, or 1 with --archives)" % DEFAULT_BATCH)
    parser.add_argument("--timeout", type=float, metavar="SECONDS",
                        help="end the scan with status 1 when the scheduler cannot be reached, or no worker is "
                             "there, for SECONDS (default: wait for workers for ever, for the scheduler as "
                             "long as Dask's connect timeout)")
    parser.add_argument("--archives", action="store_true",
                        help="a FILE that is an archive gives one line per member, as vantor-json --archives")
    parser.add_argument("--archive-depth", type=int, metavar="N",
                        help="with --archives: open archives inside archives N deep, 0 to 3 (default: 1)")
    parser.add_argument("--password", action="append", default=[], metavar="WORD",
                        help="with --archives: a password for encrypted zip members; may be repeated")
    parser.add_argument("--password-file", metavar="F",
                        help="with --archives: the passwords of file F, one per line")
    parser.add_argument("--skip-non-images", action="store_true",
                        help="with --archives: leave out members that do not start with MZ")
    options = parser.parse_args(argv)
    options.archive_settings = archive_settings(parser, options)
    if options.batch is None:
        options.batch = 1 if options.archives else DEFAULT_BATCH
    if options.batch < 1:
        parser.error("the number of names per task must be at least 1, not %d" % options.batch)
    if options.timeout is not None and not options.timeout > 0:
        parser.error("the time limit must be more than 0 seconds, not %s" % options.timeout)
    if options.only is not None:
        from vantor import _vantor

        try:
            _vantor.Questions(options.only)
        except ValueError as error:
            parser.error(str(error))

    def complain(text):
        sys.stderr.write("%s: %s\n" % (PROGRAM, text))
        sys.stderr.flush()
        return 1

    with Interrupts() as interrupts:
        try:
            return scan(options, interrupts, complain)
        except Interrupted:
            complain("interrupted")
            return INTERRUPTED_STATUS


# As vantor-json's: a longer password file is refused, each password being tried on every
# encrypted member that the ones before it do not open.
LARGEST_PASSWORD_FILE = 1 << 20


def archive_settings(parser, options):
    """The vantor.Archives of the options, None without --archives; a complaint as vantor-json's."""
    from vantor import Archives

    needing = [option for option, given in (("--archive-depth", options.archive_depth is not None),
                                            ("--password", bool(options.password)),
                                            ("--password-file", options.password_file is not None),
                                            ("--skip-non-images", options.skip_non_images)) if given]
    if not options.archives:
        if needing:
            parser.error("%s is for archives, and needs --archives" % needing[0])
        return None
    depth = 1 if options.archive_depth is None else options.archive_depth
    passwords = [os.fsencode(password) for password in options.password]
    if options.password_file is not None:
        try:
            with open(options.password_file, "rb") as file:
                text = file.read(LARGEST_PASSWORD_FILE + 1)
        except OSError:
            parser.error("cannot read the password file %s" % options.password_file)
        if len(text) > LARGEST_PASSWORD_FILE:
            parser.error("the password file %s is longer than %d bytes" % (options.password_file, LARGEST_PASSWORD_FILE))
        for line in text.split(b"\n"):
            password = line[:-1] if line.endswith(b"\r") else line
            if password:
                passwords.append(password)
    try:
        return Archives(depth, passwords, options.skip_non_images)
    except ValueError:
        parser.error("the archive depth must be from 0 to 3, not '%d'" % depth)


def scan(options, interrupts, complain):
    # Imported here: the task is sent as a reference to this module's function, which the workers
    # import, even when this file runs as the program (__main__).
    from distributed import Client

    from vantor.dask_scan import describe_batch as task

    quiet_dask()
    patience = Patience(options.scheduler, options.timeout, sys.stderr)
    try:
        output = Output(options.output)
    except OutputFailed as failure:
        return complain(str(failure))
    client = None
    scan = None
    try:
        try:
            with patience.connecting():
                # Without --timeout, Dask's connect timeout (distributed.comm.timeouts.connect).
                limit = {} if options.timeout is None else {"timeout": options.timeout}
                client = Client(options.scheduler, **limit)
        except (OSError, ValueError) as error:  # ValueError: an address Dask cannot read
            raise ClusterFailed("cannot reach the scheduler %s: %s" % (options.scheduler, error))
        scan = Scan(client, task, options.batch, options.only, options.archive_settings, output, sys.stderr, patience,
                    interrupts)
        scan.run(read_names(sys.stdin.buffer, b"\0" if options.null else b"\n"))
        with interrupts.held_back():
            output.finish()
        return 1 if scan.failed else 0
    except OutputFailed as failure:
        if not str(failure):
            # Nothing more goes to the reader that went away, not even at the interpreter's exit.
            os.dup2(os.open(os.devnull, os.O_WRONLY), output.file.fileno())
            return 1
        return complain(str(failure))
    except ClusterFailed as failure:
        return complain(str(failure))
    except OSError as error:
        # The scheduler went away.
        return complain("the cluster failed: %s" % error)
    finally:
        with interrupts.held_back():
            output.abandon()
            if scan is not None:
                scan.cancel()
            if client is not None:
                with contextlib.suppress(Exception):
                    client.close()


if __name__ == "__main__":
    sys.exit(main())
