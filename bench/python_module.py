#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The Python module side by side with its peers, in one run (bench/python_module.sh runs it):

1. `vantor.examine` (every member, and `only=` the questions of pefile's facts below) against
   python3-pefile in this one process, over every image of the list: pefile computing the entry
   point, exports, imports and import hash (bench/pefile_facts.py), and those with the image facts
   as tests/realworld/image_facts.py computes them (headers with the checksum, sections with
   their entropy, overlay, debug, certificates, Rich header), the facts of most of vantor's
   members; then whether the answers agree;
2. `vantor.scan(paths, jobs=2)` against `jobs=1`, with `vantor-json -j 1` and `-j 2` beside them;
3. `python3 -m vantor.dask_scan` on a local cluster (a scheduler and two worker processes of one
   thread each, each started by its nanny, as doc/dask.md starts them) against `vantor-json -j 2 -`
   on the same list, both writing to /dev/null; the start of the cluster, a run over an empty
   list (the fixed start-up cost: Python, importing Dask and vantor, connecting and closing) and
   a run over one file (that and one task) show the fixed costs, and the goal of a scan within
   1.5 times vantor-json's time plus the fixed start-up cost is checked.

The contenders of each table run alternately, RUNS times (pefile's image facts once: they take
minutes); the tables give the median and the fastest of each.
Prints figures and passes or fails nothing.

    bench/python_module.py VANTOR_JSON LIST RUNS
"""
import collections
import os
import statistics
import subprocess
import sys
import tempfile
import time

import vantor

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
for folder in ("bench", os.path.join("tests", "python"), os.path.join("tests", "realworld")):
    sys.path.insert(0, os.path.join(ROOT, folder))
import image_facts  # noqa: E402
import pefile  # noqa: E402
import pefile_facts  # noqa: E402
from dask_cluster import local_cluster  # noqa: E402

# Where vantor cuts names (doc/vantor-json.md): a function name at 143 bytes, a DLL name at 127.
FUNCTION_NAME_CUT = 143
DLL_NAME_CUT = 127

EXAMINE = "vantor.examine (every member)"
# The questions whose members hold the facts of bench/pefile_facts.py.
DIRECTORY_QUESTIONS = ("entry_point", "exports", "imports", "imphash")
EXAMINE_DIRECTORIES = "vantor.examine, only=%s" % ",".join(DIRECTORY_QUESTIONS)
LINES_DIRECTORIES = "vantor.scan_lines, jobs=1, the same only= (the text, not decoded)"
PEFILE_DIRECTORIES = "pefile: entry point, exports, imports, import hash"
PEFILE_IMAGE_FACTS = "pefile: those and headers, checksum, sections with entropy, overlay, debug, certificates, Rich header"


def directory_facts(answer):
    """The facts of bench/pefile_facts.py, from vantor's answer."""
    if "error" in answer:
        return {"file": answer["file"], "error": answer["error"]}

    def forwarder(function):
        forward = function.get("forwarder")
        return None if forward is None else forward["dll"] + "." + forward["function"]

    return {
        "file": answer["file"],
        "kind": answer["kind"],
        "entry_point": answer["entry_point"],
        "exports": by_ordinal({"ordinal": f["ordinal"], "rva": f["rva"], "name": f.get("name"),
                               "forwarder": forwarder(f)} for f in answer["exports"].get("functions", [])),
        "imports": [{"name": d["name"], "functions": d["functions"]} for d in answer["imports"].get("dlls", [])],
        "imphash": answer["imphash"].get("md5", ""),
    }


def by_ordinal(exports):
    """The exports in ordinal order: pefile lists the named ones in the order of the name table,
    vantor all in the order of the address table."""
    return sorted(exports, key=lambda export: (export["ordinal"], export["name"] or ""))


def as_vantor_shows(facts):
    """pefile's facts with names cut where vantor cuts them (a forwarder's DLL and function parts
    too), and a forwarder string of more than two parts ("krnl386.exe16.VxDCall0") shown by its
    first two, as vantor splits it (the differences tests/realworld/documented.py documents)."""
    def cut(name, length):
        return None if name is None else name[:length]

    def split(forwarder):
        if forwarder is None:
            return None
        parts = forwarder.split(".")
        return ".".join([cut(parts[0], DLL_NAME_CUT)] + [cut(part, FUNCTION_NAME_CUT) for part in parts[1:2]])

    facts = dict(facts)
    facts["exports"] = by_ordinal(dict(export, name=cut(export["name"], FUNCTION_NAME_CUT),
                                       forwarder=split(export["forwarder"])) for export in facts["exports"])
    facts["imports"] = [{"name": cut(dll["name"], DLL_NAME_CUT),
                         "functions": [dict(function, name=cut(function["name"], FUNCTION_NAME_CUT))
                                       if "name" in function else function for function in dll["functions"]]}
                        for dll in facts["imports"]]
    return facts


def pefile_directories(path):
    try:
        return pefile_facts.facts(path)
    except (pefile.PEFormatError, OSError) as error:
        return {"file": path, "error": str(error)}


def pefile_image_facts(path):
    try:
        return image_facts.facts_of(path)
    except (pefile.PEFormatError, OSError):
        return None


def timed(function):
    start = time.perf_counter()
    result = function()
    return time.perf_counter() - start, result


def alternate(runs, contenders):
    """Runs each (label, function) in turn, `runs` rounds; returns {label: [seconds...]} and the
    last result of each."""
    seconds = collections.defaultdict(list)
    results = {}
    for _ in range(runs):
        for label, function in contenders:
            elapsed, results[label] = timed(function)
            seconds[label].append(elapsed)
    return seconds, results


def table(seconds, files, unit="files"):
    """The rows in the order given: median and fastest of each, and the ratio of medians to the
    first row."""
    print("| run | median | fastest | %s per second | median / first row's |" % unit)
    print("|---|---:|---:|---:|---:|")
    first = None
    for label, times in seconds.items():
        median = statistics.median(times)
        first = first or median
        print("| %s | %.2f s | %.2f s | %.0f | %.2f |" % (label, median, min(times), files / median, median / first))
    print()


def examine_against_pefile(paths, runs):
    seconds, results = alternate(runs, [
        (EXAMINE, lambda: [vantor.examine(path) for path in paths]),
        (EXAMINE_DIRECTORIES, lambda: [vantor.examine(path, only=DIRECTORY_QUESTIONS) for path in paths]),
        (LINES_DIRECTORIES, lambda: list(vantor.scan_lines(paths, jobs=1, only=DIRECTORY_QUESTIONS))),
        (PEFILE_DIRECTORIES, lambda: [pefile_directories(path) for path in paths]),
    ])
    # The image facts as tests/realworld/image_facts.py has pefile compute them (its checksum and
    # entropies are Python loops over every byte): once, since it takes minutes.
    image_seconds, their_image_facts = timed(lambda: [pefile_image_facts(path) for path in paths])
    seconds[PEFILE_IMAGE_FACTS] = [time + image_seconds for time in seconds[PEFILE_DIRECTORIES]]
    print("### vantor.examine against python3-pefile, %d images, one process" % len(paths))
    print()
    table(seconds, len(paths))
    for ours, theirs in ((EXAMINE_DIRECTORIES, PEFILE_DIRECTORIES), (LINES_DIRECTORIES, PEFILE_DIRECTORIES),
                         (EXAMINE, PEFILE_DIRECTORIES), (EXAMINE, PEFILE_IMAGE_FACTS)):
        print("- %s answers %.1f times as many files per second as %s." %
              (ours, statistics.median(seconds[theirs]) / statistics.median(seconds[ours]), theirs))
    print("- The last row adds one run of the image facts (%.1f s) to each run of the row above it." % image_seconds)
    print()

    answers = results[EXAMINE]
    agreeing = agreeing_after_cuts = 0
    differing = collections.Counter()
    for answer, theirs in zip(results[EXAMINE_DIRECTORIES], results[PEFILE_DIRECTORIES]):
        ours = directory_facts(answer)
        if "error" in ours or "error" in theirs:
            differing["error: vantor %r, pefile %r" % (ours.get("error"), theirs.get("error"))] += 1
        elif ours == dict(theirs, exports=by_ordinal(theirs["exports"])):
            agreeing += 1
        elif ours == as_vantor_shows(theirs):
            agreeing_after_cuts += 1
        else:
            for fact in sorted(set(ours) | set(theirs)):
                if ours.get(fact) != as_vantor_shows(theirs).get(fact):
                    differing[fact] += 1
    print("Entry point, exports (by ordinal), imports and import hash of %d images: %d agree with pefile, "
          "%d more once pefile's names are cut where vantor cuts them (143 bytes for a function, 127 for a DLL) "
          "and its forwarder strings of three parts split as vantor splits them; the rest:" %
          (len(paths), agreeing, agreeing_after_cuts))
    for what, count in differing.most_common():
        print("- differs: %s, on %d images" % (what, count))
    if not differing:
        print("- none")

    # The image facts compared as tests/realworld/image_facts.py compares them, with pefile's facts
    # of the timed run in place of computing them again.
    computed = dict(zip(paths, their_image_facts))
    image_facts.facts_of = computed.__getitem__
    rules = collections.Counter()
    agreeing = 0
    for path, answer in zip(paths, answers):
        if "error" in answer or computed[path] is None:
            continue
        _, differences = image_facts.check((path, answer))
        agreeing += not differences
        for difference in differences:
            rules[difference.rule or "UNDOCUMENTED " + difference.kind] += 1
    print("Image facts of %d images: %d agree with pefile in every fact; the differences: %s." %
          (len(paths), agreeing, ", ".join("%s %d" % pair for pair in sorted(rules.items())) or "none"))
    print()


def program(command, names_file, out_file=os.devnull):
    """A function that runs the command with the list on standard input and the output to a file."""
    def run():
        with open(names_file, "rb") as names, open(out_file, "wb") as out:
            return subprocess.run(command, stdin=names, stdout=out, check=False).returncode
    return run


def scan_jobs(vantor_json, list_file, paths, runs):
    def scan(jobs):
        return lambda: sum(1 for _ in vantor.scan(paths, jobs=jobs))

    seconds, _ = alternate(runs, [
        ("vantor.scan(jobs=1)", scan(1)),
        ("vantor.scan(jobs=2)", scan(2)),
        ("vantor-json -j 1 -", program([vantor_json, "-j", "1", "-"], list_file)),
        ("vantor-json -j 2 -", program([vantor_json, "-j", "2", "-"], list_file)),
    ])
    print("### vantor.scan, one thread against two, %d images (vantor-json for comparison)" % len(paths))
    print()
    table(seconds, len(paths))


def dask_against_vantor_json(vantor_json, list_file, files, runs):
    with tempfile.TemporaryDirectory() as folder:
        one_file = os.path.join(folder, "one.txt")
        empty_file = os.path.join(folder, "empty.txt")
        with open(list_file, "rb") as names, open(one_file, "wb") as first, open(empty_file, "wb"):
            first.write(names.readline())
        cluster_folder = os.path.join(folder, "cluster")
        os.mkdir(cluster_folder)
        started = time.perf_counter()
        with local_cluster(cluster_folder) as address:
            start_seconds = time.perf_counter() - started
            scan = [sys.executable, "-m", "vantor.dask_scan", "--scheduler", address]
            vantor_json_j2 = [vantor_json, "-j", "2", "-"]
            # The same bytes from both, once, before the timed runs.
            outputs = [os.path.join(folder, name) for name in ("vantor-json.jsonl", "dask.jsonl")]
            program(vantor_json_j2, list_file, outputs[0])()
            program(scan, list_file, outputs[1])()
            with open(outputs[0], "rb") as first, open(outputs[1], "rb") as second:
                same = first.read() == second.read()
            seconds, _ = alternate(runs, [
                ("vantor-json -j 2 -", program(vantor_json_j2, list_file)),
                ("vantor.dask_scan, 2 workers of 1 thread", program(scan, list_file)),
            ])
            one, _ = alternate(runs, [
                ("vantor-json -j 2 -, 1 file", program(vantor_json_j2, one_file)),
                ("vantor.dask_scan, 1 file", program(scan, one_file)),
                ("vantor.dask_scan, an empty list", program(scan, empty_file)),
            ])
    print("### vantor.dask_scan on a local cluster against vantor-json -j 2, %d images" % files)
    print()
    print("The cluster (`dask scheduler` and two `dask worker --nthreads 1`) took %.1f s to start; "
          "the two outputs are %s." % (start_seconds, "byte for byte the same" if same else "DIFFERENT"))
    print()
    table(seconds, files)
    table(one, 1)
    scan_seconds = statistics.median(seconds["vantor.dask_scan, 2 workers of 1 thread"])
    vantor_json_seconds = statistics.median(seconds["vantor-json -j 2 -"])
    overhead = scan_seconds - vantor_json_seconds
    fixed = statistics.median(one["vantor.dask_scan, 1 file"]) - statistics.median(one["vantor-json -j 2 -, 1 file"])
    start_up = statistics.median(one["vantor.dask_scan, an empty list"])
    print("Overhead of the Dask run: %.2f s over the list, of which %.2f s are fixed (the run over one file): "
          "%.3f ms per file beyond that." % (overhead, fixed, 1000 * (overhead - fixed) / (files - 1)))
    print("The goal, the scan within 1.5 times vantor-json's time plus the fixed start-up cost (the run over "
          "an empty list): %.2f s against 1.5 × %.2f s + %.2f s = %.2f s: %s (%.2f times vantor-json's time "
          "beyond the start-up)." % (scan_seconds, vantor_json_seconds, start_up, 1.5 * vantor_json_seconds + start_up,
                                     "met" if scan_seconds <= 1.5 * vantor_json_seconds + start_up else "NOT MET",
                                     (scan_seconds - start_up) / vantor_json_seconds))
    print()


def main():
    vantor_json, list_file, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    with open(list_file) as names:
        paths = names.read().splitlines()
    examine_against_pefile(paths, runs)
    scan_jobs(vantor_json, list_file, paths, runs)
    dask_against_vantor_json(vantor_json, list_file, len(paths), runs)


if __name__ == "__main__":
    main()
