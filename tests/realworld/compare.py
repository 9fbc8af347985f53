#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Runs vantor on real PE images and checks its answers against pefile, image by image.

    compare.py --vantor PATH [--vantor-json PATH] [--package NAME]... [--jobs N] [--timeout SECONDS]
               [--verbose] [PATH]...

The images are the files of the named Debian packages, and the files and folders given, that
carry the MZ and PE signatures (the extension does not count). On each image vantor runs /v, /e,
/i and /f, and each answer is one check:

- /f: the entry point's file offset equals pefile's translation of AddressOfEntryPoint.
- /e: the summary (directory RVA, size, file offset, NumberOfFunctions, NumberOfNames) and every
  export (ordinal, RVA, file offset, name, forwarder) equal pefile's.
- /i: the summary (directory RVA, size, file offset) and every DLL, in order, with every function,
  in order (name and hint, or ordinal), equal pefile's.
- /v: the verdict equals the one worked out again from pefile's headers (loader_rules.py), and the
  image is valid, as an image made by a linker is expected to be.

With --vantor-json, one vantor-json process examines every image (names on standard input), and a
fifth check per image, /j, requires its object to agree fact for fact with vantor's four reports
on that image (json_agreement.py), and its size and kind with the file and pefile. A line that is
not strict JSON fails the check.

A difference is documented when a rule of documented.py covers it, else undocumented. A run that
ends by a signal, with an exit status other than 0 or 1, with a sanitizer report or anything on
standard error, or that outlives the timeout, is a crash or a timeout. A command that answers with
its usage text instead of its report differs, undocumented: every command exists.

Prints every undocumented difference, crash and timeout, every image that is not valid, a count
per documented rule, and one summary line. Exits with 1 when anything is undocumented, crashed or
timed out, or when no image was found.
"""
import argparse
import collections
import concurrent.futures
import os
import re
import subprocess
import sys
import time

import pefile

import documented
import json_agreement
import loader_rules
import reports

COMMANDS = ("v", "e", "i", "f")
SANITIZER_REPORT = re.compile(r"Sanitizer|runtime error:")
# A sanitizer report must not pass for the tool's own exit status 1. The leak check at exit would
# triple the time of every run; the test suite's sanitizer build covers leaks.
SANITIZER_ENVIRONMENT = {
    "ASAN_OPTIONS": "exitcode=86:detect_leaks=0",
    "UBSAN_OPTIONS": "exitcode=86:print_stacktrace=1",
}
# pefile gives up on an export table of more than 8192 symbols as corrupt; the Ada runtime
# (libgnat-12.dll) exports 14242 genuine ones.
MAX_SYMBOL_EXPORTS = 1 << 20


class Difference:
    """One way in which vantor's answer differs from pefile's (or from the loader's rules)."""

    def __init__(self, kind, detail, ours=None, theirs=None):
        self.kind, self.detail, self.ours, self.theirs = kind, detail, ours, theirs
        self.rule = None  # the documented rule that covers it, if any


class Check:
    """One command on one image: "agree", "differ", "crash" or "timeout"."""

    def __init__(self, outcome, differences=(), note="", tally=None):
        self.outcome, self.differences, self.note = outcome, list(differences), note
        self.tally = tally or collections.Counter()  # what was compared: exports, DLLs, functions

    @property
    def undocumented(self):
        return [d for d in self.differences if d.rule is None]


# --- finding the images -------------------------------------------------------------------------

def is_pe_image(path):
    try:
        with open(path, "rb") as image:
            dos_header = image.read(64)
            if len(dos_header) < 64 or dos_header[:2] != b"MZ":
                return False
            image.seek(int.from_bytes(dos_header[60:64], "little"))
            return image.read(4) == b"PE\0\0"
    except OSError:
        return False


def package_files(package):
    listing = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
    if listing.returncode != 0:
        sys.exit(f"compare.py: package {package} is not installed")
    return listing.stdout.split("\n")


def find_images(packages, paths):
    candidates = [f for package in packages for f in package_files(package)]
    for path in paths:
        if os.path.isdir(path):
            candidates += [os.path.join(folder, name) for folder, _, names in os.walk(path) for name in names]
        else:
            candidates.append(path)
    images = {os.path.realpath(c) for c in candidates if os.path.isfile(c)}
    return sorted(i for i in images if is_pe_image(i))


# --- running the tool ----------------------------------------------------------------------------

class Run:
    def __init__(self, status, stdout, stderr):
        self.status, self.stdout, self.stderr = status, stdout, stderr


def run_vantor(vantor, image, letter, timeout):
    environment = dict(os.environ, **SANITIZER_ENVIRONMENT)
    completed = subprocess.run([vantor, image, "/" + letter], capture_output=True, timeout=timeout,
                               env=environment)
    # Names are bytes; latin-1 keeps every byte as one character, as pefile's names are compared.
    return Run(completed.returncode, completed.stdout.decode("latin-1"), completed.stderr.decode("latin-1"))


def crash_reason(run):
    if run.status < 0:
        return f"killed by signal {-run.status}"
    if SANITIZER_REPORT.search(run.stderr) or SANITIZER_REPORT.search(run.stdout):
        return "sanitizer report: " + run.stderr.strip().split("\n")[0][:200]
    if run.status not in (0, 1):
        return f"exit status {run.status}"
    if run.stderr:
        return "output on standard error: " + run.stderr.strip()[:200]
    return None


# --- pefile's answers ------------------------------------------------------------------------------

def offset_of(pe, rva):
    """pefile's file offset for an RVA, or None where it has none."""
    try:
        return pe.get_offset_from_rva(rva)
    except pefile.PEFormatError:
        return None


def text(value):
    return None if value is None else value.decode("latin-1")


def show(value):
    return "none" if value is None else repr(value)


def compare_value(differences, kind, label, ours, theirs):
    if ours != theirs:
        differences.append(Difference(kind, f"{label}: vantor {show(ours)}, pefile {show(theirs)}", ours, theirs))


# --- the four comparisons ------------------------------------------------------------------------

def compare_entry_point(pe, run, file_size, tally):
    ours = reports.parse_entry_point(run.stdout, run.status)
    differences = []
    compare_value(differences, "entry point offset", "entry point file offset", ours,
                  offset_of(pe, pe.OPTIONAL_HEADER.AddressOfEntryPoint))
    return differences


def compare_validation(pe, run, file_size, tally):
    ours = reports.parse_validation(run.stdout, run.status)
    derived = loader_rules.first_broken_rule(pe, file_size)
    if ours != derived:
        return [Difference("verdict", f"vantor: {ours or 'valid'}; the rules worked out from the headers: "
                           f"{derived or 'valid'}", ours, derived)]
    if ours is not None:
        return [Difference("not valid", f"not valid: {ours}", ours)]
    return []


def compare_summary(pe, ours, index, what):
    """The directory's RVA, size and file offset, as the data directory entry gives them."""
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
    kind = what + " summary"
    differences = []
    compare_value(differences, kind, what + " directory RVA", ours.rva, entry.VirtualAddress)
    compare_value(differences, kind, what + " directory size", ours.size, entry.Size)
    compare_value(differences, kind, what + " directory file offset", ours.file_offset,
                  offset_of(pe, entry.VirtualAddress))
    return differences


def compare_missing_directory(failure, no_directory_texts, directory, count, what):
    """vantor failed: agreement only when it says there is no directory and pefile finds none."""
    if failure in no_directory_texts and directory is None:
        return []
    return [Difference(what + " failure", f"vantor fails with {failure!r}; pefile lists {count} {what}s", failure)]


def compare_exports(pe, run, file_size, tally):
    ours = reports.parse_exports(run.stdout, run.status)
    directory = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    symbols = directory.symbols if directory else []
    if isinstance(ours, str):
        return compare_missing_directory(ours, reports.NO_EXPORTS, directory, len(symbols), "export")

    differences = compare_summary(pe, ours, 0, "export")
    if directory:
        compare_value(differences, "export summary", "NumberOfFunctions", ours.functions,
                      directory.struct.NumberOfFunctions)
        compare_value(differences, "export summary", "NumberOfNames", ours.names, directory.struct.NumberOfNames)

    theirs = collections.defaultdict(list)
    for symbol in symbols:
        theirs[symbol.ordinal].append(symbol)
    mine = {}
    for record in ours.records:
        if record[0] in mine:
            differences.append(Difference("export ordinal", f"ordinal {record[0]} listed twice by vantor"))
        mine[record[0]] = record
    tally["exports"] += len(set(mine) | set(theirs))
    for ordinal in sorted(set(mine) | set(theirs)):
        where = f"export ordinal {ordinal}"
        if ordinal not in theirs:
            differences.append(Difference("export only in vantor", f"{where} ({mine[ordinal][3]!r}) only in vantor"))
            continue
        if ordinal not in mine:
            differences.append(Difference("export only in pefile",
                                          f"{where} ({show(text(theirs[ordinal][0].name))}) only in pefile"))
            continue
        if len(theirs[ordinal]) > 1:
            names = [text(s.name) for s in theirs[ordinal]]
            differences.append(Difference("export alias", f"{where} has the names {names} in pefile"))
        _, rva, file_offset, name, forwarder = mine[ordinal]
        symbol = theirs[ordinal][-1]
        compare_value(differences, "export rva", where + " RVA", rva, symbol.address)
        compare_value(differences, "export file offset", where + " file offset", file_offset,
                      offset_of(pe, symbol.address))
        compare_value(differences, "export name", where + " name", name, text(symbol.name) or "")
        compare_value(differences, "export forwarder", where + " forwarder", forwarder, text(symbol.forwarder))
    return differences


def pefile_function(imported):
    if imported.import_by_ordinal:
        return ("ordinal", imported.ordinal)
    return ("name", text(imported.name), imported.hint)


def compare_imports(pe, run, file_size, tally):
    ours = reports.parse_imports(run.stdout, run.status)
    descriptors = getattr(pe, "DIRECTORY_ENTRY_IMPORT", None)
    theirs = [(text(d.dll), [pefile_function(i) for i in d.imports]) for d in descriptors or []]
    if isinstance(ours, str):
        return compare_missing_directory(ours, reports.NO_IMPORTS, descriptors, len(theirs), "import")

    differences = compare_summary(pe, ours, 1, "import")
    compare_value(differences, "import dll count", "number of DLLs", len(ours.dlls), len(theirs))
    tally["imported DLLs"] += len(ours.dlls)
    tally["imported functions"] += sum(len(functions) for _, functions in ours.dlls)
    for index, ((our_dll, our_functions), (their_dll, their_functions)) in enumerate(zip(ours.dlls, theirs)):
        where = f"DLL {index + 1}"
        compare_value(differences, "import dll name", where + " name", our_dll, their_dll)
        where += f" ({their_dll})"
        compare_value(differences, "import function count", where + " number of functions",
                      len(our_functions), len(their_functions))
        for number, (mine, its) in enumerate(zip(our_functions, their_functions), start=1):
            compare_value(differences, "import function", f"{where} function {number}", mine, its)
    return differences


COMPARISONS = {"v": compare_validation, "e": compare_exports, "i": compare_imports, "f": compare_entry_point}


def check_command(vantor, image, letter, pe, file_size, timeout, runs):
    """One command's check; its run goes into runs[letter] when it ended normally."""
    try:
        run = run_vantor(vantor, image, letter, timeout)
    except subprocess.TimeoutExpired:
        return Check("timeout", note=f"no answer within {timeout} s")
    reason = crash_reason(run)
    if reason:
        return Check("crash", note=reason)
    runs[letter] = (run.stdout, run.status)
    if pe is None:
        return Check("differ", [Difference("pefile", "pefile cannot read the image")])
    tally = collections.Counter()
    try:
        differences = COMPARISONS[letter](pe, run, file_size, tally)
    except reports.Unavailable:
        differences = [Difference("report", "the command answered with the usage text")]
    except reports.ReportError as error:
        differences = [Difference("report", f"unreadable report: {error}")]
    for difference in differences:
        difference.rule = documented.documenting_rule(difference, pe)
    return Check("differ" if differences else "agree", differences, tally=tally)


def check_json(json_answer, runs, pe, file_size):
    """The /j check: vantor-json's object (or why there is none) against vantor's four runs."""
    if isinstance(json_answer, str):
        return Check("crash", note=json_answer)
    if len(runs) != len(COMMANDS):
        return Check("differ", [Difference("json", "vantor did not answer every command")])
    details = []
    if "error" not in json_answer:
        if json_answer.get("size") != file_size:
            details.append(f"size: vantor-json {json_answer.get('size')}, the file {file_size}")
        if pe is not None:
            kind = "PE32+" if pe.OPTIONAL_HEADER.Magic == 0x20B else "PE32"
            if json_answer.get("kind") != kind:
                details.append(f"kind: vantor-json {json_answer.get('kind')}, pefile {kind}")
    try:
        details += json_agreement.compare(json_answer, runs)
    except (KeyError, TypeError, reports.ReportError, reports.Unavailable) as error:
        details.append(f"unreadable object or report: {error!r}")
    return Check("differ" if details else "agree", [Difference("json", detail) for detail in details])


def check_image(job):
    """All four commands on one image, and vantor-json's object when given: (image, {letter: Check})."""
    vantor, image, timeout, json_answer = job
    try:
        pe = pefile.PE(image, fast_load=True, max_symbol_exports=MAX_SYMBOL_EXPORTS)
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
                                               pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
    except pefile.PEFormatError:
        pe = None
    file_size = os.path.getsize(image)
    runs = {}
    checks = {letter: check_command(vantor, image, letter, pe, file_size, timeout, runs) for letter in COMMANDS}
    if json_answer is not None:
        checks["j"] = check_json(json_answer, runs, pe, file_size)
    if pe is not None:
        pe.close()
    return image, checks


def run_vantor_json(vantor_json, images, timeout, options=()):
    """One vantor-json process over all images, with these options before the names: {image: object},
    or {image: why there is none}."""
    environment = dict(os.environ, **SANITIZER_ENVIRONMENT)
    names = "".join(image + "\n" for image in images).encode()
    try:
        completed = subprocess.run([vantor_json, *options, "-"], input=names, capture_output=True, env=environment,
                                   timeout=timeout * max(1, len(images)))
    except subprocess.TimeoutExpired:
        return {image: "vantor-json did not finish in time" for image in images}
    reason = crash_reason(Run(completed.returncode, "", completed.stderr.decode("latin-1")))
    if reason:
        return {image: "vantor-json: " + reason for image in images}
    try:
        objects = json_agreement.parse_lines(completed.stdout)
    except json_agreement.InvalidJson as error:
        return {image: f"vantor-json wrote invalid JSON: {error}" for image in images}
    if [o.get("file") for o in objects] != images:
        return {image: "vantor-json's objects are not one per image in order" for image in images}
    return dict(zip(images, objects))


# --- the report ----------------------------------------------------------------------------------

def count_differences(image, differences, verbose, per_rule, counts):
    """Counts one image's differences (each with its check, its rule or None, and its text) by rule
    and in counts ("documented", "undocumented", "agree"); prints the undocumented ones, and with
    verbose the documented ones too."""
    for difference in differences:
        if difference.rule:
            per_rule[difference.rule] += 1
        if difference.rule is None or verbose:
            print(f"{difference.rule or 'UNDOCUMENTED'} {difference.check} {image}: {difference}")
    counts["undocumented"] += sum(1 for d in differences if d.rule is None)
    counts["documented"] += sum(1 for d in differences if d.rule)
    counts["agree"] += not differences


def print_report(results, verbose, elapsed):
    counts = collections.Counter()
    compared = collections.Counter()
    per_rule = collections.defaultdict(lambda: [0, 0, None])  # checks, differences, an image
    not_valid = []
    for image, checks in results:
        for letter, check in checks.items():
            if check.outcome == "differ":
                check.outcome = "undocumented" if check.undocumented else "documented"
            counts[check.outcome] += 1
            compared.update(check.tally)
            if check.outcome in ("crash", "timeout"):
                print(f"{check.outcome.upper()} /{letter} {image}: {check.note}")
            for rule in {d.rule for d in check.differences if d.rule}:
                per_rule[rule][0] += 1
                per_rule[rule][2] = per_rule[rule][2] or image
            for difference in check.differences:
                if difference.kind == "not valid":
                    not_valid.append(f"  {image}: {difference.ours} [{difference.rule or 'undocumented'}]")
                if difference.rule:
                    per_rule[difference.rule][1] += 1
                if difference.rule is None or verbose:
                    label = difference.rule or "UNDOCUMENTED"
                    print(f"{label} /{letter} {image}: {difference.detail}")
    if not_valid:
        print(f"images that are not valid (/v): {len(not_valid)}")
        print("\n".join(not_valid))
    for rule, (checks, differences, image) in sorted(per_rule.items()):
        print(f"documented {rule}: {checks} checks, {differences} differences, e.g. {image}")
    print("compared: " + ", ".join(f"{compared[what]} {what}" for what in ("exports", "imported DLLs", "imported functions")))
    differences = counts["documented"] + counts["undocumented"]
    print(f"realworld: {len(results)} images, {sum(counts.values())} checks: {counts['agree']} agreements, "
          f"{differences} differences ({counts['documented']} documented, {counts['undocumented']} undocumented), "
          f"{counts['crash']} crashes, {counts['timeout']} timeouts "
          f"[{elapsed:.0f} s]")
    return counts["undocumented"] + counts["crash"] + counts["timeout"] == 0 and len(results) > 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vantor", required=True, help="the vantor program to run")
    parser.add_argument("--vantor-json", help="the vantor-json program to check against vantor")
    parser.add_argument("--package", action="append", default=[], help="a Debian package whose files to examine")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="images examined at once")
    parser.add_argument("--timeout", type=float, default=30, help="seconds one run of vantor may take")
    parser.add_argument("--verbose", action="store_true", help="print documented differences too")
    parser.add_argument("paths", nargs="*", help="images, or folders to search for images")
    options = parser.parse_args()

    start = time.monotonic()
    images = find_images(options.package, options.paths)
    json_answers = {}
    if options.vantor_json:
        json_answers = run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout)
    jobs = [(os.path.abspath(options.vantor), image, options.timeout, json_answers.get(image)) for image in images]
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check_image, jobs, chunksize=4))
    return 0 if print_report(results, options.verbose, time.monotonic() - start) else 1


if __name__ == "__main__":
    sys.exit(main())
