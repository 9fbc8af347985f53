# SPDX-License-Identifier: Apache-2.0
"""The Python module against vantor-json: the same objects for files and for bytes, scan's order
and errors, the argument errors, and the examples of doc/python.md and README.md.
Run by ctest with the built package on PYTHONPATH and VANTOR_JSON naming the built vantor-json."""
import array
import doctest
import fcntl
import json
import mmap
import os
import subprocess
import sys
import termios
import threading
from pathlib import Path

import pytest

import vantor

SOURCE = Path(__file__).resolve().parents[2]
VANTOR_JSON = os.environ["VANTOR_JSON"]
# The programs these tests start bring their own sanitizer runtime, if any: the one preloaded into
# the interpreter under the sanitizers is for the module alone.
CHILD_ENVIRONMENT = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}


@pytest.fixture(autouse=True)
def in_source_folder(monkeypatch):
    """Names are given as the documentation gives them, relative to the source's top folder."""
    monkeypatch.chdir(SOURCE)


def samples():
    return sorted(f"samples/{name}" for name in os.listdir(SOURCE / "samples"))


def vantor_json_lines(names, *options):
    """vantor-json's lines for the names, read from standard input, each without its line break."""
    run = subprocess.run([VANTOR_JSON, *options, "-0", "-"], input=b"".join(os.fsencode(name) + b"\0" for name in names),
                         stdout=subprocess.PIPE, env=CHILD_ENVIRONMENT, check=False)
    assert run.returncode in (0, 1)
    assert run.stdout.endswith(b"\n")
    return run.stdout.decode("utf-8").split("\n")[:-1]


def test_each_sample_is_vantor_jsons_object():
    names = samples()
    for name, line in zip(names, vantor_json_lines(names), strict=True):
        assert vantor._vantor.describe_file(name) == line
        assert vantor.examine(name) == json.loads(line)
        assert vantor.examine(Path(name)) == vantor.examine(os.fsencode(name)) == json.loads(line)


@pytest.mark.parametrize("only, option", [
    ("entry_point", "entry_point"),
    (["exports", "imports"], "exports,imports"),
    (iter(("resources", "validation")), "resources,validation"),
    ("imphash,headers", "imphash,headers"),
    ("mitigations", "mitigations"),
    # No question: the object holds the file's name, size and kind.
    ([], ""),
    ("", ""),
])
def test_only_asks_what_vantor_json_only_asks(only, option):
    names = samples()
    lines = vantor_json_lines(names, "--only", option)
    questions = list(only) if not isinstance(only, str) else only
    assert list(vantor.scan_lines(names, jobs=2, only=questions)) == lines
    for name, line in zip(names, lines, strict=True):
        assert vantor.examine(name, only=questions) == json.loads(line)
        with open(name, "rb") as file:
            assert vantor.examine_bytes(file.read(), name, only=questions) == json.loads(line)


def test_the_module_answers_mitigations():
    # The writer is vantor-json's: the member comes through the value sink whole, in its order.
    answer = vantor.examine("samples/sample64.exe", only="mitigations")
    assert list(answer["mitigations"]) == ["aslr", "high_entropy_va", "dep", "control_flow_guard", "safe_seh",
                                           "stack_cookie", "cet_compat", "force_integrity", "app_container", "signed"]
    assert answer["mitigations"]["safe_seh"] == {"enabled": False,
                                                 "read_from": {"machine": 34404, "exception_handling": "table-based"}}


def test_the_error_codes_are_the_librarys():
    assert [code.value for code in vantor.ErrorCode] == list(vantor._vantor.ERROR_CODES)


def test_the_questions_are_vantor_jsons():
    names = samples()
    assert vantor_json_lines(names, "--only", ",".join(vantor.QUESTIONS)) == vantor_json_lines(names)
    assert [vantor.examine(name, only=vantor.QUESTIONS) for name in names] == [vantor.examine(name) for name in names]


# Examines one file in a fresh interpreter whose address space, once the module is loaded, may
# grow by 256 MiB, the memory budget of one file, where that can be set (the sanitizers' runtime
# reserves terabytes of it); prints the members that hold `cut` and those that ran out of memory.
BUDGETED_EXAMINE = """
import json, os, resource, sys
import vantor
if "asan" not in os.environ.get("LD_PRELOAD", ""):
    with open("/proc/self/status") as status:
        size = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (size + (256 << 20), resource.RLIM_INFINITY))
answer = vantor.examine(sys.argv[1])
print(json.dumps([sorted(member for member, value in answer.items() if isinstance(value, dict) and "cut" in value),
                  sorted(member for member, value in answer.items() if value == {"error": "Not enough memory to complete the command."})]))
"""


def test_crafted_images_keep_to_the_budget(tmp_path):
    """The crafted images of builder/hostile_images.h, which make a few bytes stand many times in
    the answer, examined within the memory budget of one file: the same lists are cut as in
    vantor-json's line, and nothing runs out of memory."""
    make_image = os.environ["VANTOR_MAKE_HOSTILE_IMAGE"]
    names = subprocess.run([make_image, "--list"], stdout=subprocess.PIPE, env=CHILD_ENVIRONMENT, check=True,
                           text=True).stdout.split()
    assert "every-directory" in names
    for name in names:
        path = str(tmp_path / f"{name}.exe")
        subprocess.run([make_image, name, path], env=CHILD_ENVIRONMENT, check=True)
        [line] = vantor_json_lines([path])
        expected = sorted(member for member, value in json.loads(line).items() if isinstance(value, dict) and "cut" in value)
        run = subprocess.run([sys.executable, "-c", BUDGETED_EXAMINE, path], stdout=subprocess.PIPE, check=False, text=True)
        assert run.returncode == 0, name
        assert json.loads(run.stdout) == [expected, []], name


@pytest.fixture
def unusual_files(tmp_path):
    """Files that do not load, each for its own reason, and one whose name is not UTF-8."""
    (tmp_path / "empty.dll").write_bytes(b"")
    os.mkfifo(tmp_path / "fifo")
    odd_name = os.fsencode(tmp_path) + b"/caf\xe9.exe"
    with open(odd_name, "wb") as odd:
        odd.write((SOURCE / "samples/sample32.dll").read_bytes())
    return [str(tmp_path / "missing.exe"), str(tmp_path), str(tmp_path / "empty.dll"), "samples/not-pe.txt",
            str(tmp_path / "fifo"), odd_name]


def test_a_file_that_cannot_be_examined_is_an_answer_with_error(unusual_files):
    answers = [vantor.examine(name) for name in unusual_files]
    assert [json.loads(line) for line in vantor_json_lines(unusual_files)] == answers
    assert [answer["error"] for answer in answers[:5]] == [
        "Error opening file", "Error opening file", "File too small for PE. Error loading PE headers.",
        "No MZ header. Error loading PE headers.", "FIFO has no writer. Error opening file"]
    assert [answer["code"] for answer in answers[:5]] == [
        vantor.ErrorCode.UNREADABLE, vantor.ErrorCode.UNREADABLE, vantor.ErrorCode.MALFORMED,
        vantor.ErrorCode.MALFORMED, vantor.ErrorCode.UNREADABLE]
    assert answers[5]["kind"] == "PE32" and "file_bytes" in answers[5]


@pytest.mark.parametrize("holder", [bytes, bytearray, memoryview, "mmap"])
def test_bytes_give_the_answer_of_a_file_of_those_bytes(holder, tmp_path):
    for name in samples() + [str(tmp_path / "truncated.exe")]:
        if name.endswith("truncated.exe"):
            Path(name).write_bytes((SOURCE / "samples/sample64.exe").read_bytes()[:1000])
        with open(name, "rb") as file:
            if holder == "mmap":
                data = mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ)
            else:
                data = holder(file.read())
        try:
            assert vantor._vantor.describe_bytes(data, name) == vantor._vantor.describe_file(name)
            assert vantor.examine_bytes(data, name=Path(name)) == vantor.examine(name)
            # Without a name the file member is empty, and nothing else changes.
            assert vantor.examine_bytes(data) == {**vantor.examine(name), "file": ""}
        finally:
            if holder == "mmap":
                data.close()


def test_an_empty_image_in_memory_is_too_small():
    assert vantor.examine_bytes(b"", "empty") == {"file": "empty",
                                                  "error": "File too small for PE. Error loading PE headers.",
                                                  "code": "malformed"}


@pytest.mark.parametrize("jobs", [None, 1, 2, 7])
def test_scan_answers_in_the_order_of_the_names(jobs, unusual_files):
    names = (samples() + unusual_files) * 5
    lines = list(vantor.scan_lines(iter(names), jobs=jobs))
    assert lines == vantor_json_lines(names, "-j", "3")
    assert list(vantor.scan(names, jobs=jobs)) == [json.loads(line) for line in lines]
    assert list(vantor.scan([], jobs=jobs)) == []


@pytest.mark.parametrize("jobs", [1, 3])
def test_scan_reads_the_names_as_the_answers_are_taken(jobs):
    taken = []

    def names():
        for index in range(1000):
            taken.append(index)
            yield "samples/sample32.dll"

    answers = vantor.scan(names(), jobs=jobs)
    for _ in range(3):
        assert next(answers)["kind"] == "PE32"
    assert 3 <= len(taken) <= 3 + 2 * jobs
    answers.close()


@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize("entry, error, message", [
    ("samples/x\0y.dll", ValueError, "paths[4] holds a zero byte, which no file name can hold"),
    (b"\0", ValueError, "paths[4] holds a zero byte, which no file name can hold"),
    (7, TypeError, "paths[4] is no path: int is not str, bytes or os.PathLike"),
])
def test_an_entry_that_names_no_file_stops_the_scan_after_the_answers_before_it(jobs, entry, error, message):
    """As vantor-json stops at a zero byte in its list, after the names before it."""
    before = samples()[:4]
    lines = vantor.scan_lines(before + [entry] + samples(), jobs=jobs)
    assert [next(lines) for _ in before] == vantor_json_lines(before)
    with pytest.raises(error) as raised:
        next(lines)
    assert str(raised.value) == message
    assert list(lines) == []


def test_the_interpreter_runs_while_a_file_is_examined(tmp_path):
    """A FIFO whose bytes the module has read and whose writer this thread is: examine() waits in
    the library for the end of the stream, which only this thread, running Python, can give."""
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    image = (SOURCE / "samples/sample32.dll").read_bytes()
    writer = os.open(fifo, os.O_RDWR)
    os.write(writer, image)
    answer = []
    reader = threading.Thread(target=lambda: answer.append(vantor.examine(fifo)), daemon=True)
    reader.start()
    while reader.is_alive() and _unread_bytes(writer) > 0:
        reader.join(0.01)
    os.close(writer)
    reader.join(60)
    assert answer == [{**vantor.examine_bytes(image), "file": str(fifo)}]


def _unread_bytes(descriptor):
    count = array.array("i", [0])
    fcntl.ioctl(descriptor, termios.FIONREAD, count)
    return count[0]


@pytest.mark.parametrize("call, error", [
    (lambda: vantor.examine(7), TypeError),
    (lambda: vantor.examine(None), TypeError),
    (lambda: vantor.examine("samples/\0"), ValueError),
    (lambda: vantor.examine_bytes("MZ"), TypeError),
    (lambda: vantor.examine_bytes([77, 90]), TypeError),
    (lambda: vantor.examine_bytes(b"MZ", 7), TypeError),
    (lambda: vantor.examine_bytes(b"MZ", "a\0b"), ValueError),
    (lambda: vantor.scan("samples/sample32.dll"), TypeError),
    (lambda: vantor.scan_lines(Path("samples/sample32.dll")), TypeError),
    (lambda: vantor.scan(7), TypeError),
    (lambda: vantor.scan([], jobs=0), ValueError),
    (lambda: vantor.scan([], jobs=1025), ValueError),
    (lambda: vantor.scan([], jobs="2"), TypeError),
    (lambda: vantor.scan([], jobs=1.5), TypeError),
    (lambda: list(vantor.scan(["samples/sample32.dll", 7], jobs=2)), TypeError),
    (lambda: vantor.examine("samples/sample32.dll", only="exports,nothing"), ValueError),
    (lambda: vantor.examine("samples/sample32.dll", only=[""]), ValueError),
    (lambda: vantor.examine_bytes(b"MZ", only=["exports", 7]), TypeError),
    (lambda: vantor.examine_bytes(b"MZ", only=7), TypeError),
    (lambda: vantor.scan([], only="imports,"), ValueError),
    (lambda: vantor.scan([], archives="yes"), TypeError),
    (lambda: vantor.Archives(depth=4), ValueError),
    (lambda: vantor.Archives(depth=-1), ValueError),
    (lambda: vantor.Archives(passwords="secret"), TypeError),
    (lambda: vantor.Archives(passwords=[7]), TypeError),
])
def test_wrong_arguments_raise(call, error):
    with pytest.raises(error):
        call()


@pytest.fixture
def archive_files(tmp_path):
    """The samples' zip (with a zip inside it) and a zip whose members are encrypted with the
    password "infected", as sample exchanges send them, beside an image that is no archive."""
    encrypted = tmp_path / "encrypted.zip"
    subprocess.run(["zip", "-q", "-j", "-P", "infected", str(encrypted), "samples/sample64.exe", "samples/not-pe.txt"],
                   check=True, env=CHILD_ENVIRONMENT)
    return ["samples/samples.zip", str(encrypted), "samples/sample32.dll"]


ARCHIVE_OPTIONS = [
    (True, ["--archives"]),
    (vantor.Archives(depth=0, skip_non_images=True), ["--archives", "--archive-depth", "0", "--skip-non-images"]),
    (vantor.Archives(passwords=[b"wrong", "infected"]), ["--archives", "--password", "wrong", "--password", "infected"]),
]


@pytest.mark.parametrize("jobs", [1, 3])
@pytest.mark.parametrize("archives, options", ARCHIVE_OPTIONS)
def test_archives_give_the_members_vantor_json_archives_gives(archive_files, archives, options, jobs):
    """Each archive's members in its place, in order, line for line vantor-json's; the passwords
    open the encrypted members (the wrong one first) and show nowhere."""
    lines = vantor_json_lines(archive_files, *options)
    assert len(lines) > len(archive_files)
    assert list(vantor.scan_lines(archive_files, jobs=jobs, archives=archives)) == lines
    assert list(vantor.scan(archive_files, jobs=jobs, archives=archives)) == [json.loads(line) for line in lines]
    assert "infected" not in repr(archives) and "infected" not in "".join(lines)
    # Without archives, each is a file.
    assert list(vantor.scan_lines(archive_files, jobs=jobs)) == vantor_json_lines(archive_files)


def test_the_package_carries_the_schema_page():
    """help(vantor) sends readers to it, where pip or the Debian package installed the module."""
    assert Path(vantor.SCHEMA).parent == Path(vantor.__file__).parent
    assert Path(vantor.SCHEMA).read_text() == (SOURCE / "doc/vantor-json.md").read_text()


def test_the_version_is_the_projects():
    version = subprocess.run(["bash", str(SOURCE / "scripts/version.sh")], stdout=subprocess.PIPE,
                             env=CHILD_ENVIRONMENT, check=True)
    assert vantor.__version__ == version.stdout.decode().strip()


TYPED_CALLS = """\
import mmap
from pathlib import Path
from typing import Any, Dict, Iterator, List
import vantor
answer: Dict[str, Any] = vantor.examine("a.exe")
in_memory: Dict[str, Any] = vantor.examine_bytes(memoryview(b"MZ"), name=Path("a.exe"))
answers: Iterator[Dict[str, Any]] = vantor.scan([b"a.exe", Path("b.dll")], jobs=2)
lines: List[str] = list(vantor.scan_lines(iter(["a.exe"]), jobs=None))
version: str = vantor.__version__
schema: str = vantor.SCHEMA
only: Dict[str, Any] = vantor.examine("a.exe", only=["exports", vantor.QUESTIONS[0]])
vantor.examine(7)  # wrong
vantor.examine_bytes("MZ")  # wrong
vantor.examine_bytes(b"MZ", name=7)  # wrong
vantor.scan(["a.exe"], jobs="2")  # wrong
line: bytes = next(vantor.scan_lines(["a.exe"]))  # wrong
answer = vantor.examine_file("a.exe")  # wrong
vantor.scan_lines(["a.exe"], only=7)  # wrong
"""


def test_the_type_stub_takes_the_right_calls_and_refuses_the_wrong_ones(tmp_path):
    (tmp_path / "calls.py").write_text(TYPED_CALLS)
    # mypy finds the package where this interpreter does: on PYTHONPATH in the build folder, which
    # it reads as MYPYPATH, or installed, by its py.typed.
    run = subprocess.run([sys.executable, "-m", "mypy", "--strict", "--cache-dir", os.devnull,
                          "--python-executable", sys.executable, "calls.py"],
                         cwd=tmp_path, env={**CHILD_ENVIRONMENT, "MYPYPATH": os.environ.get("PYTHONPATH", "")},
                         stdout=subprocess.PIPE, text=True, check=False)
    refused = [int(line.split(":")[1]) for line in run.stdout.splitlines() if ": error:" in line]
    wrong = [number for number, line in enumerate(TYPED_CALLS.splitlines(), 1) if line.endswith("# wrong")]
    assert refused == wrong, run.stdout


@pytest.mark.parametrize("page", ["doc/python.md", "README.md", "the docstrings"])
def test_the_documentations_examples(page):
    if page == "the docstrings":
        result = doctest.testmod(vantor)
    else:
        result = doctest.testfile(str(SOURCE / page), module_relative=False)
    assert result.failed == 0
    assert result.attempted > 0
