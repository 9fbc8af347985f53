#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's delay_imports, bound_imports and imphash against python3-pefile.

    import_tables.py --vantor-json PATH [--package NAME]... [--timeout SECONDS] [--verbose] [PATH]...

One vantor-json process examines every image (the files of the packages, and the files and folders
given, that carry the MZ and PE signatures). pefile reads the same image with
DIRECTORY_ENTRY_DELAY_IMPORT, DIRECTORY_ENTRY_BOUND_IMPORT and get_imphash(), and three checks
compare, per image:

- imphash: where pefile computes a hash (a non-empty string), vantor-json's `md5` must be the same;
  where pefile gives "", vantor-json must give an `error`.
- delay: every descriptor in order (name, attributes, time stamp, the six addresses as RVAs) and
  its functions in order (name and hint, or ordinal); with no directory in pefile, an `error`.
- bound: every descriptor in order (name, time stamp) and its forwarder references (name, time
  stamp); with no directory in pefile, an `error`.

A difference is documented when one of the RULES below covers it (each says when it applies),
else undocumented. Also checks that pe/import_hash_ordinals.cpp is the output of
tools/import_hash_ordinals.py, that is pefile's own tables. Prints every undocumented difference,
the documented ones with --verbose, how many images carry each table, and one summary line; exits
with 1 on an undocumented difference, a vantor-json crash, or when no image was found.
"""
import argparse
import collections
import os
import subprocess
import sys

import pefile

import compare

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
NO_DIRECTORY = {
    "delay": ("File has no delay-load import table",
              "NumberOfRvaAndSizes is less than 14. There is no delay-load import table"),
    "bound": ("File has no bound import table", "NumberOfRvaAndSizes is less than 12. There is no bound import table"),
}
DELAY_FIELDS = [("name_rva", "szName"), ("module_handle_rva", "phmod"), ("address_table_rva", "pIAT"),
                ("name_table_rva", "pINT"), ("bound_table_rva", "pBoundIAT"), ("unload_table_rva", "pUnloadIAT")]


# --- the documented differences -------------------------------------------------------------------
# Each rule: a name, and a test of one difference and pefile's image that says whether the rule
# explains it. tests/realworld/README.md describes each.

def old_form_module_handle(difference, pe):
    """pefile fills an old-form (Attributes 0) PE32 descriptor's module handle address from its
    unload table field (it assigns phmod from pUnloadIAT); vantor-json reads ModuleHandleRVA."""
    dll = difference.context
    return (difference.label.endswith(".module_handle_rva") and dll is not None and dll.get("attributes") == 0
            and pe.FILE_HEADER.Machine == 0x14C and difference.theirs == dll.get("unload_table_rva"))


NAME_WIDTH, DLL_NAME_WIDTH = 143, 127  # vantor's import records hold 144 and 128 bytes, with the zero


def imphash_name_may_be_cut(difference, pe):
    """vantor-json gives no import hash when an imported name fills its record (and may have been
    cut), where pefile reads the whole name."""
    long_names = any(len(entry.dll) >= DLL_NAME_WIDTH or
                     any(f.name is not None and len(f.name) >= NAME_WIDTH for f in entry.imports)
                     for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    return (difference.check == "imphash" and long_names
            and difference.ours == {"error": "An imported name fills its record and may be cut", "code": "limit"})


RULES = {"pefile-old-form-module-handle": old_form_module_handle, "imphash-name-may-be-cut": imphash_name_may_be_cut}


class Difference:
    def __init__(self, check, label, ours, theirs, context=None):
        self.check, self.label, self.ours, self.theirs = check, label, ours, theirs
        self.context = context  # vantor-json's object of the DLL the difference is in, if any
        self.rule = None

    def __str__(self):
        return f"{self.label}: vantor-json {self.ours!r}, pefile {self.theirs!r}"


def latin1(value):
    return None if value is None else value.decode("latin-1")


def compare_absent(check, answer, differences):
    """Where pefile finds no such directory: vantor-json says there is none, or lists no DLL."""
    if answer.get("error") not in NO_DIRECTORY[check] and answer.get("dlls") != []:
        differences.append(Difference(check, check + " directory", answer, "none"))


def compare_delay(pe, answer, differences):
    entries = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", None)
    if not entries:
        compare_absent("delay", answer, differences)
        return 0
    dlls = answer.get("dlls", [])
    if len(dlls) != len(entries):
        differences.append(Difference("delay", "delay_imports.dlls", len(dlls), len(entries)))
        return len(entries)
    for index, (ours, theirs) in enumerate(zip(dlls, entries)):
        where = f"delay_imports.dlls[{index}]"
        struct = theirs.struct
        expected = {"name": latin1(theirs.dll), "attributes": struct.grAttrs, "time_date_stamp": struct.dwTimeStamp}
        expected.update({ours_name: getattr(struct, theirs_name) for ours_name, theirs_name in DELAY_FIELDS})
        for member, value in expected.items():
            if ours.get(member) != value:
                differences.append(Difference("delay", f"{where}.{member}", ours.get(member), value, ours))
        functions = [{"ordinal": f.ordinal} if f.import_by_ordinal else {"name": latin1(f.name), "hint": f.hint}
                     for f in theirs.imports]
        if ours.get("functions") != functions:
            differences.append(Difference("delay", f"{where}.functions", ours.get("functions"), functions))
    return len(entries)


def compare_bound(pe, answer, differences):
    entries = getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", None)
    if not entries:
        compare_absent("bound", answer, differences)
        return 0
    module = lambda entry: {"time_date_stamp": entry.struct.TimeDateStamp, "name": latin1(entry.name)}
    expected = [dict(module(entry), forwarders=[module(reference) for reference in entry.entries]) for entry in entries]
    if answer.get("dlls") != expected:
        differences.append(Difference("bound", "bound_imports.dlls", answer.get("dlls"), expected))
    return len(entries)


def compare_imphash(pe, answer, differences):
    theirs = pe.get_imphash()
    if theirs == "":
        if "error" not in answer:
            differences.append(Difference("imphash", "imphash", answer, ""))
        return False
    if answer.get("md5") != theirs:
        differences.append(Difference("imphash", "imphash", answer, theirs))
    return True


def check_image(image, answer):
    """The differences of one image, and which tables pefile finds in it."""
    if isinstance(answer, str):
        return [Difference("run", "vantor-json", answer, None)], set()
    pe = pefile.PE(image, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY[name] for name in (
        "IMAGE_DIRECTORY_ENTRY_IMPORT", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT", "IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT")])
    differences = []
    carried = set()
    if compare_delay(pe, answer["delay_imports"], differences):
        carried.add("delay-load imports")
    if compare_bound(pe, answer["bound_imports"], differences):
        carried.add("bound imports")
    if compare_imphash(pe, answer["imphash"], differences):
        carried.add("an import hash")
    for difference in differences:
        difference.rule = next((name for name, rule in RULES.items() if rule(difference, pe)), None)
    pe.close()
    return differences, carried


def ordinal_tables_are_pefiles():
    generated = subprocess.run([sys.executable, os.path.join(ROOT, "tools", "import_hash_ordinals.py")],
                               capture_output=True, text=True, check=True).stdout
    with open(os.path.join(ROOT, "pe", "import_hash_ordinals.cpp")) as carried:
        return carried.read() == generated


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--vantor-json", required=True, help="the vantor-json program to check")
    parser.add_argument("--package", action="append", default=[], help="a Debian package whose files to examine")
    parser.add_argument("--timeout", type=float, default=30, help="seconds vantor-json may take per image")
    parser.add_argument("--verbose", action="store_true", help="print documented differences too")
    parser.add_argument("paths", nargs="*", help="images, or folders to search for images")
    options = parser.parse_args()

    failed = False
    if not ordinal_tables_are_pefiles():
        print("UNDOCUMENTED pe/import_hash_ordinals.cpp is not tools/import_hash_ordinals.py's output")
        failed = True
    images = compare.find_images(options.package, options.paths)
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout)
    counts = collections.Counter()
    carriers = collections.Counter()
    per_rule = collections.Counter()
    for image in images:
        differences, carried = check_image(image, answers[image])
        carriers.update(carried)
        compare.count_differences(image, differences, options.verbose, per_rule, counts)
    for rule, number in sorted(per_rule.items()):
        print(f"documented {rule}: {number} differences")
    print("images carrying each table (by pefile): " +
          ", ".join(f"{carriers[t]} {t}" for t in ("delay-load imports", "bound imports", "an import hash")))
    print(f"import tables: {len(images)} images, {counts['agree']} agree in all three checks, "
          f"{counts['documented'] + counts['undocumented']} differences ({counts['documented']} documented, "
          f"{counts['undocumented']} undocumented)")
    failed = failed or counts["undocumented"] > 0 or not images
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
