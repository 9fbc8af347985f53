#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Cuts real images at every 256 bytes and asks vantor-json and pefile about each cut: wherever
pefile answers a question (sections, entry point, imports, exports, import hash), vantor-json's
member must answer it too, with the same facts, unless a rule below explains the difference. Every
cut also has to come back as one object, without a crash.

Usage: cut_images.py --vantor-json PATH [--images N] [--step BYTES] [IMAGE...]
Without images, the first N images of list_images.py of at most 256 KiB (every cut of a larger
one would take pefile minutes) are cut.
"""
import argparse
import collections
import json
import os
import subprocess
import sys
import tempfile
import warnings

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))

# Why vantor-json may stay silent, or differ, where pefile answers. Each takes the cut's bytes,
# pefile's object and vantor-json's member, and says whether it applies.
RULES = {
    # vantor-json reads an import or export table only when the file holds the directory's
    # fixed part: the descriptors up to the zero one, the export directory's 40 bytes and its
    # tables. pefile reads what a cut leaves of them, padding the rest with zeros or stopping.
    "directory_cut": lambda member: isinstance(member, dict)
    and member.get("code") == "outside_file",
}


def pefile_facts(data):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            pe = pefile.PE(data=data, fast_load=True)
            pe.parse_data_directories(directories=[0, 1])
        except Exception:  # pefile answers nothing for the cut
            return None
    facts = {
        "sections": len(pe.sections),
        "entry_point": pe.OPTIONAL_HEADER.AddressOfEntryPoint,
        "imports": [
            (entry.dll.decode("latin-1"), len(entry.imports)) for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
        ],
        "exports": len(pe.DIRECTORY_ENTRY_EXPORT.symbols) if hasattr(pe, "DIRECTORY_ENTRY_EXPORT") else None,
    }
    try:
        facts["imphash"] = pe.get_imphash() or None
    except Exception:
        facts["imphash"] = None
    return facts


def compare(cut, facts, answer, tally, verbose):
    """Adds the cut's agreements and differences to tally."""
    if facts is None:
        tally["pefile answers nothing"] += 1
        return
    if "kind" not in answer:
        tally["DIFFERENT: vantor-json has no headers where pefile has: " + answer.get("error", "")] += 1
        return

    def check(name, agree, member, rule_names):
        if agree:
            tally["agree: " + name] += 1
            return
        for rule in rule_names:
            if RULES[rule](member):
                tally["documented (" + rule + "): " + name] += 1
                return
        tally["DIFFERENT: " + name] += 1
        if verbose:
            print(cut, name, json.dumps(member)[:300], file=sys.stderr)

    check("sections", len(answer["sections"].get("entries", [])) == facts["sections"], answer["sections"], [])
    check("entry_point", answer["entry_point"]["rva"] == facts["entry_point"], answer["entry_point"], [])
    if facts["imports"]:
        imports = answer["imports"]
        ours = [(dll["name"], len(dll["functions"])) for dll in imports.get("dlls", [])]
        check("imports", ours == facts["imports"], imports, ["directory_cut"])
    if facts["exports"]:
        exports = answer["exports"]
        check("exports", len(exports.get("functions", [])) == facts["exports"], exports, ["directory_cut"])
    if facts["imphash"]:
        imphash = answer["imphash"]
        check("imphash", imphash.get("md5") == facts["imphash"], imphash, ["directory_cut"])


def default_images(count):
    listing = subprocess.run([sys.executable, os.path.join(HERE, "list_images.py")], capture_output=True, text=True,
                             check=True).stdout.split()
    small = [path for path in listing if os.path.getsize(path) <= 256 * 1024]
    # Spread over the list, which is sorted by package: several toolchains' images.
    return small[:: max(1, len(small) // count)][:count]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vantor-json", required=True)
    parser.add_argument("--images", type=int, default=12)
    parser.add_argument("--step", type=int, default=256)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("image", nargs="*")
    options = parser.parse_args()
    images = options.image or default_images(options.images)
    tally = collections.Counter()
    questions = "entry_point,imports,exports,imphash,sections"
    with tempfile.TemporaryDirectory() as folder:
        for image in images:
            with open(image, "rb") as source:
                data = source.read()
            cuts = []
            for length in range(options.step, len(data), options.step):
                path = os.path.join(folder, "%s.%d" % (os.path.basename(image), length))
                with open(path, "wb") as cut:
                    cut.write(data[:length])
                cuts.append((path, data[:length]))
            run = subprocess.run([options.vantor_json, "-j", "1", "--only", questions, "-"],
                                 input="".join(path + "\n" for path, _ in cuts), capture_output=True, text=True)
            answers = [json.loads(line) for line in run.stdout.splitlines()]
            if run.returncode not in (0, 1) or len(answers) != len(cuts):
                print("FAILED: vantor-json on the cuts of %s: status %d, %d objects for %d cuts\n%s"
                      % (image, run.returncode, len(answers), len(cuts), run.stderr), file=sys.stderr)
                return 1
            for (path, cut), answer in zip(cuts, answers):
                compare(path, pefile_facts(cut), answer, tally, options.verbose)
                os.unlink(path)
            tally["cuts"] += len(cuts)
    for key in sorted(tally):
        print("%8d  %s" % (tally[key], key))
    different = sum(count for key, count in tally.items() if key.startswith("DIFFERENT"))
    print("%d images, %d cuts, %d undocumented differences" % (len(images), tally["cuts"], different))
    return 1 if different else 0


if __name__ == "__main__":
    sys.exit(main())
