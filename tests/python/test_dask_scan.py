# SPDX-License-Identifier: Apache-2.0
"""vantor.dask_scan on a real local cluster (a scheduler and two worker processes): its output,
messages and exit status are vantor-json's for the same list, on the samples and list faults, and,
when VANTOR_REALWORLD_LIST names a list of images (tests/realworld/run.sh), on the real-image set."""
import os
import socket
import subprocess
import sys

import pytest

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


def run_both(scheduler, names, options=(), batch=None):
    """Runs vantor-json and vantor.dask_scan on the same list (bytes); returns both results,
    the program's name removed from the messages."""
    def run(command, program):
        result = subprocess.run(command, input=names, capture_output=True, cwd=ROOT, timeout=600)
        return result.returncode, result.stdout, result.stderr.replace(program.encode() + b": ", b"")

    scan = [sys.executable, "-m", "vantor.dask_scan", "--scheduler", scheduler, *options]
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
}


@pytest.mark.parametrize("names, options, status", CASES.values(), ids=CASES.keys())
def test_same_as_vantor_json(scheduler, names, options, status):
    expected, got = run_both(scheduler, names, options, batch=2)
    assert got == expected
    assert got[0] == status


def test_output_file(scheduler, tmp_path):
    out = tmp_path / "objects.jsonl"
    result = subprocess.run([sys.executable, "-m", "vantor.dask_scan", "--scheduler", scheduler, "-o", str(out)],
                            input=listed(SAMPLES), capture_output=True, timeout=600)
    expected = subprocess.run([VANTOR_JSON, "-"], input=listed(SAMPLES), capture_output=True, timeout=600)
    assert (result.returncode, result.stdout, result.stderr) == (expected.returncode, b"", b"")
    assert out.read_bytes() == expected.stdout


def test_unknown_question(scheduler):
    result = subprocess.run([sys.executable, "-m", "vantor.dask_scan", "--scheduler", scheduler, "--only", "exports,x"],
                            input=listed(SAMPLES), capture_output=True, timeout=600)
    assert (result.returncode, result.stdout) == (2, b"")
    assert result.stderr.endswith(b": error: no question is called 'x'; the questions are "
                                  b"validation,entry_point,exports,imports,delay_imports,bound_imports,imphash,"
                                  b"headers,sections,overlay,debug,certificates,rich_header,resources\n")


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


@pytest.mark.skipif("VANTOR_REALWORLD_LIST" not in os.environ,
                    reason="the real-image set is examined in tests/realworld/run.sh")
def test_real_world_images(scheduler):
    with open(os.environ["VANTOR_REALWORLD_LIST"], "rb") as images:
        names = images.read()
    assert names.count(b"\n") > 1000
    expected, got = run_both(scheduler, names)
    assert got[1].splitlines() == expected[1].splitlines()
    assert got == expected
