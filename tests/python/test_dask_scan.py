# SPDX-License-Identifier: Apache-2.0
"""vantor.dask_scan on a real local cluster (a scheduler and two worker processes): its output,
messages and exit status are vantor-json's for the same list, on the samples and list faults, and,
when VANTOR_REALWORLD_LIST names a list of images (tests/realworld/run.sh), on the real-image set."""
import json
import os
import signal
import socket
import stat
import subprocess
import sys
import time

import pytest

import vantor
from dask_cluster import local_cluster

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
VANTOR_JSON = os.environ.get("VANTOR_JSON", os.path.join(ROOT, "build", "vantor-json"))
SAMPLES = sorted(os.path.join(ROOT, "samples", name) for name in os.listdir(os.path.join(ROOT, "samples")))
# The samples that load (not-pe.txt does not).
IMAGES = [sample for sample in SAMPLES if sample.endswith((".exe", ".dll"))]


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    with local_cluster(tmp_path_factory.mktemp("cluster")) as address:
        yield address


@pytest.fixture(scope="module")
def workerless_scheduler(tmp_path_factory):
    """A scheduler that no worker has joined."""
    with local_cluster(tmp_path_factory.mktemp("workerless"), workers=0) as address:
        yield address


def scan_command(scheduler, *options):
    return [sys.executable, "-m", "vantor.dask_scan", "--scheduler", scheduler, *options]


def run_both(scheduler, names, options=(), batch=None):
    """Runs vantor-json and vantor.dask_scan on the same list (bytes); returns both results,
    the program's name removed from the messages."""
    def run(command, program):
        result = subprocess.run(command, input=names, capture_output=True, cwd=ROOT, timeout=600)
        return result.returncode, result.stdout, result.stderr.replace(program.encode() + b": ", b"")

    scan = scan_command(scheduler, *options)
    if batch is not None:
        scan += ["--batch", str(batch)]
    return run([VANTOR_JSON, *options, "-"], "vantor-json"), run(scan, "vantor.dask_scan")


def listed(names, separator=b"\n"):
    return b"".join(os.fsencode(name) + separator for name in names)


# The list, the options, the expected exit status. The samples are examined in several batches of
# two, and the lists hold empty names, names that no file has (one not UTF-8), a directory and a
# name with a line break.
CASES = {
    "images in order": (listed(IMAGES[1:] + IMAGES), [], 0),
    "a file that does not load": (listed(SAMPLES), [], 1),
    "empty names, missing files, a directory": (
        listed(["", SAMPLES[0], "samples/missing.dll", "", os.path.join(ROOT, "samples"), b"caf\xe9.dll", SAMPLES[2]]) + b"\n\n", [], 1),
    "carriage returns are part of a name": (listed(SAMPLES[:2], b"\r\n"), [], 1),
    "zero-separated, a line break in a name": (listed(SAMPLES + ["samples/two\nlines.dll"], b"\0"), ["-0"], 1),
    "a zero byte ends a list of lines": (listed(SAMPLES[:3]) + b"samples/x\0y\n" + listed(SAMPLES), [], 1),
    "a name too long is skipped": (listed([SAMPLES[0], "x" * 5000, SAMPLES[1]]), [], 1),
    "a zero-separated name too long is skipped": (listed([SAMPLES[0], "x" * 5000, SAMPLES[1]], b"\0"), ["-0"], 1),
    "an empty list": (b"", [], 0),
    "some questions": (listed(SAMPLES), ["--only", "entry_point,imphash,resources"], 1),
    # The samples' zip holds a zip; its members come in its place, the other names as files.
    "archives": (listed(SAMPLES + [SAMPLES[0]]), ["--archives", "--only", "entry_point"], 1),
    "archives, not nested, images only": (listed([os.path.join(ROOT, "samples", "samples.zip")] * 2),
                                          ["--archives", "--archive-depth=0", "--skip-non-images"], 0),
}


@pytest.mark.parametrize("names, options, status", CASES.values(), ids=CASES.keys())
def test_same_as_vantor_json(scheduler, names, options, status):
    expected, got = run_both(scheduler, names, options, batch=2)
    assert got == expected
    assert got[0] == status


def test_output_file(scheduler, tmp_path):
    """-o writes the lines to a new file that replaces OUT, with OUT's mode, once all are written;
    a link to OUT stays a link."""
    expected = subprocess.run([VANTOR_JSON, "-"], input=listed(SAMPLES), capture_output=True, timeout=600)
    old = tmp_path / "old.jsonl"
    old.write_text("kept\n")
    old.chmod(0o640)
    link = tmp_path / "link.jsonl"
    link.symlink_to(old.name)
    for out in (tmp_path / "new.jsonl", old, link):
        result = subprocess.run(scan_command(scheduler, "-o", str(out)), input=listed(SAMPLES), capture_output=True,
                                timeout=600)
        assert (result.returncode, result.stdout, result.stderr) == (expected.returncode, b"", b"")
        assert out.read_bytes() == expected.stdout
    assert stat.S_IMODE(old.stat().st_mode) == 0o640 and link.is_symlink()
    assert sorted(os.listdir(tmp_path)) == ["link.jsonl", "new.jsonl", "old.jsonl"]


def test_a_failed_scan_leaves_the_output_file_as_it_was(scheduler, tmp_path):
    """Whether the scan fails before its first line (no scheduler) or is interrupted after some."""
    (tmp_path / "list").mkdir()
    (tmp_path / "out").mkdir()
    out = tmp_path / "out" / "kept.jsonl"
    out.write_text("kept\n")
    unreachable = subprocess.run(scan_command(free_port_address(), "-o", str(out)), input=listed(SAMPLES),
                                 capture_output=True, timeout=600,
                                 env=dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s"))
    interrupted = interrupted_scan(scheduler, ["-o", str(out)], listed(SAMPLES * 2000), tmp_path / "list")
    for run in (unreachable, interrupted):
        assert run.returncode in (1, 130) and run.stdout == b""
        assert out.read_text() == "kept\n"
        assert os.listdir(tmp_path / "out") == ["kept.jsonl"]


def interrupted_scan(scheduler, options, names, folder):
    """Runs the scan, sends it SIGINT once it has written its first line, and returns the result."""
    # Through files: a pipe would fill up while the scan waits for its output to be read.
    listing = folder / "names.list"
    listing.write_bytes(names)
    output = folder / "standard-output"
    # With -o the lines go to a new file beside OUT.
    written = output if "-o" not in options else os.path.dirname(options[options.index("-o") + 1])
    with open(listing, "rb") as stdin, open(output, "wb") as stdout:
        scan = subprocess.Popen(scan_command(scheduler, "--batch", "2", *options), stdin=stdin, stdout=stdout,
                                stderr=subprocess.PIPE)
        while scan.poll() is None and not first_line_written(written):
            time.sleep(0.01)
        scan.send_signal(signal.SIGINT)
        _, err = scan.communicate(timeout=600)
    return subprocess.CompletedProcess(scan.args, scan.returncode, output.read_bytes(), err)


def first_line_written(path):
    """Whether the file, or a file of the folder being written beside OUT, holds a line."""
    if os.path.isdir(path):
        return any(first_line_written(os.path.join(path, name)) for name in os.listdir(path) if name.endswith(".part"))
    try:
        with open(path, "rb") as file:
            return b"\n" in file.read()
    except FileNotFoundError:  # renamed into place: the scan has ended
        return True


def test_an_interrupt_ends_the_scan_with_one_line_and_whole_lines_written(scheduler, tmp_path):
    names = listed(SAMPLES * 2000)
    expected = subprocess.run([VANTOR_JSON, "-"], input=names, capture_output=True, timeout=600).stdout
    run = interrupted_scan(scheduler, [], names, tmp_path)
    assert (run.returncode, run.stderr) == (130, b"vantor.dask_scan: interrupted\n")
    assert run.stdout.endswith(b"\n") and expected.startswith(run.stdout)
    assert len(run.stdout) < len(expected)


def test_dask_logs_nothing_to_the_scans_standard_error():
    """What the interrupt test meets by chance only, under load: Dask's client logs a warning as a
    gather is rescheduled; the scan's standard error must not show it, nor any other Dask record."""
    logs = ("import logging, distributed, vantor.dask_scan\n"
            "vantor.dask_scan.quiet_dask()\n"
            "logging.getLogger('distributed.client').warning('a gather rescheduled')\n"
            "logging.getLogger('distributed.worker').error('a worker lost')\n"
            "logging.getLogger('tornado.application').error('a callback failed')\n")
    run = subprocess.run([sys.executable, "-c", logs], capture_output=True, timeout=600)
    assert (run.returncode, run.stderr) == (0, b"")


def test_without_workers_the_scan_says_so_and_ends_at_the_time_limit(workerless_scheduler):
    run = subprocess.run(scan_command(workerless_scheduler, "--timeout", "7"), input=listed(SAMPLES),
                         capture_output=True, timeout=600)
    assert (run.returncode, run.stdout) == (1, b"")
    assert run.stderr == (b"vantor.dask_scan: waiting for workers on %s\n"
                          b"vantor.dask_scan: no worker on %s for 7 seconds (--timeout)\n"
                          % (workerless_scheduler.encode(), workerless_scheduler.encode()))


def test_an_unreachable_scheduler_is_announced_and_given_up_at_the_time_limit():
    address = free_port_address()
    run = subprocess.run(scan_command(address, "--timeout", "7"), input=listed(SAMPLES), capture_output=True,
                         timeout=600)
    assert (run.returncode, run.stdout) == (1, b"")
    notice, failure = run.stderr.decode().splitlines()
    assert notice == "vantor.dask_scan: waiting for the scheduler " + address
    assert failure.startswith("vantor.dask_scan: cannot reach the scheduler %s: " % address)


@pytest.mark.parametrize("options, complaint", [
    (["--password", "x"], b"--password is for archives, and needs --archives"),
    (["--archives", "--archive-depth", "4"], b"the archive depth must be from 0 to 3, not '4'"),
])
def test_archive_options_are_vantor_jsons(scheduler, options, complaint):
    result = subprocess.run(scan_command(scheduler, *options), input=listed(SAMPLES), capture_output=True, timeout=600)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.endswith(b": error: " + complaint + b"\n")
    vantor_json = subprocess.run([VANTOR_JSON, *options, "-"], input=b"", capture_output=True, timeout=600)
    assert complaint in vantor_json.stderr


def test_unknown_question(scheduler):
    result = subprocess.run([sys.executable, "-m", "vantor.dask_scan", "--scheduler", scheduler, "--only", "exports,x"],
                            input=listed(SAMPLES), capture_output=True, timeout=600)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.endswith(b": error: no question is called 'x'; the questions are "
                                  b"validation,entry_point,exports,imports,delay_imports,bound_imports,imphash,"
                                  b"headers,sections,overlay,debug,certificates,signatures,rich_header,tls,load_config,"
                                  b"relocations,exceptions,resources,hashes,dotnet,anomalies,mitigations\n")


def free_port_address():
    """An address of the loopback interface that nothing listens on: the port just given up by a socket."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return "tcp://127.0.0.1:%d" % probe.getsockname()[1]


@pytest.mark.parametrize("address", [free_port_address(), "127.0.0.1"], ids=["nothing listens", "no port"])
def test_unreachable_scheduler(address):
    result = subprocess.run([sys.executable, "-m", "vantor.dask_scan", "--scheduler", address],
                            input=listed(SAMPLES), capture_output=True, timeout=600,
                            env=dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s"))
    assert (result.returncode, result.stdout) == (1, b"")
    assert result.stderr.startswith(b"vantor.dask_scan: cannot reach the scheduler %s: " % address.encode())
    assert result.stderr.count(b"\n") == 1


# Lists of names as a Python program and as a name list hold them: names of files, of none, of a
# folder, one not UTF-8, one with a line break (read with -0), and the entries that the two forms
# take differently, an empty name and a name longer than any path.
LISTS = {
    "names of files and of none": ([*SAMPLES, "samples/missing.dll", os.path.join(ROOT, "samples"), b"caf\xe9.dll"], False),
    "a line break in a name": ([SAMPLES[1], "samples/two\nlines.dll"], False),
    "an empty name": ([SAMPLES[0], "", SAMPLES[1]], True),
    "a name too long": ([SAMPLES[0], "x" * 5000, SAMPLES[1]], True),
}


@pytest.mark.parametrize("names, differ", LISTS.values(), ids=LISTS.keys())
def test_the_four_ways_take_a_list_alike(scheduler, names, differ):
    """vantor-json - and the cluster scan read a list as a stream; vantor.scan and scan_lines take
    the names as vantor-json's command line does. Each name of the command line gets its answer;
    a stream skips an empty name, and a name too long with a message: the two forms answer alike
    but for those."""
    stream = listed(names, b"\0")
    (status, stream_lines, messages), dask = run_both(scheduler, stream, ["-0"], batch=2)
    assert dask == (status, stream_lines, messages)
    arguments = subprocess.run([VANTOR_JSON, "--", *(os.fsencode(name) for name in names)], capture_output=True,
                               cwd=ROOT, timeout=600)
    lines = [line.decode() for line in arguments.stdout.splitlines()]
    assert list(vantor.scan_lines(names, jobs=2)) == lines
    assert list(vantor.scan(names, jobs=2)) == [json.loads(line) for line in lines]
    assert (arguments.stdout != stream_lines) == differ
    if not differ:
        assert (arguments.returncode, arguments.stderr) == (status, messages)


@pytest.mark.skipif("VANTOR_REALWORLD_LIST" not in os.environ,
                    reason="the real-image set is examined in tests/realworld/run.sh")
def test_real_world_images(scheduler):
    with open(os.environ["VANTOR_REALWORLD_LIST"], "rb") as images:
        names = images.read()
    assert names.count(b"\n") > 1000
    expected, got = run_both(scheduler, names)
    assert got[1].splitlines() == expected[1].splitlines()
    assert got == expected
