#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's resources, version and manifest members against pefile on real images.

    resources_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--timeout SECONDS]
                           [--verbose] [PATH]...

The images are found as compare.py finds them. One vantor-json process examines them all; pefile
parses each image's resource directory. Per image, each part is one check:

- tree: present exactly when pefile has DIRECTORY_ENTRY_RESOURCE; the types in order (number or
  name), each type's entries in order (name or number, language, data RVA, size, and the file
  offset where pefile translates the RVA), entry_count, languages and data_size;
- version: version and versions present exactly when pefile found a version record; versions
  lists every entry of the version type (name and language) in the tree's order; for each entry
  of the first name, whose records pefile reads (one per language, in order), the fixed part
  (versions, flags mask, flags, OS, type, subtype) equals VS_FIXEDFILEINFO, the string tables in
  order, each key and every key/value pair, equal FileInfo's StringTable entries and the
  translation equals the Var entry of VarFileInfo; the one entry marked shown_first is the one
  the loader's order picks (worked out here from pefile's tree), and version is its record;
- manifest: present exactly when pefile's tree has a type 24 with an entry; the text is the
  entry's data (when not cut), and requested_execution_level equals what Python's own XML parser
  reads from the same data.

A difference that a rule of the DOCUMENTED table covers is documented (README.md lists each with
its reason); any other is undocumented. Prints every undocumented difference, how many images
carry each part, a count per rule and a summary line; exits with 1 when anything is
undocumented, or when vantor-json fails.
"""
import collections
import concurrent.futures
import os
import sys
import time
import xml.etree.ElementTree as ElementTree

import pefile

import compare
from image_facts import parse_options

RT_VERSION = 16
RT_MANIFEST = 24
MANIFEST_LIMIT = 65536


def pefile_name(entry):
    """A directory entry's number or string name, as vantor-json keys it."""
    if entry.name is not None:
        return ("name", str(entry.name))
    return ("id", entry.id)


def ours_name(obj, number_member, text_member):
    return ("name", obj[text_member]) if text_member in obj else ("id", obj.get(number_member))


def compare_tree(pe, ours, differences, tally):
    theirs_types = pe.DIRECTORY_ENTRY_RESOURCE.entries
    ours_types = ours.get("types", [])
    if len(ours_types) != len(theirs_types):
        differences.append(("tree", "number of types", len(ours_types), len(theirs_types)))
    for their_type, our_type in zip(theirs_types, ours_types):
        label = f"type {pefile_name(their_type)}"
        if ours_name(our_type, "id", "name") != pefile_name(their_type):
            differences.append(("tree", label + " name", ours_name(our_type, "id", "name"), pefile_name(their_type)))
        flat = []
        for name_entry in getattr(getattr(their_type, "directory", None), "entries", []):
            for language in getattr(getattr(name_entry, "directory", None), "entries", []):
                data = getattr(language, "data", None)
                if data is None:
                    continue
                rva, size = data.struct.OffsetToData, data.struct.Size
                try:
                    offset = pe.get_offset_from_rva(rva)
                except pefile.PEFormatError:
                    offset = None
                flat.append((pefile_name(name_entry), pefile_name(language), rva, size, offset))
        if "error" in our_type:
            differences.append(("tree", label + " error", our_type["error"], f"{len(flat)} entries"))
            continue
        entries = our_type["entries"]
        if len(entries) != len(flat) or our_type["entry_count"] != len(flat):
            differences.append(("tree", label + " entry count", our_type["entry_count"], len(flat)))
        tally["entries"] += len(flat)
        for (name, language, rva, size, offset), entry in zip(flat, entries):
            ours_entry = (ours_name(entry, "id", "name"), ours_name(entry, "language", "language_name"),
                          entry.get("rva"), entry.get("size"), offset if offset is None else entry.get("file_offset"))
            if ours_entry != (name, language, rva, size, offset):
                differences.append(("tree", f"{label} entry", ours_entry, (name, language, rva, size, offset)))
        languages = sorted({language[1] for _, language, _, _, _ in flat if language[0] == "id"})
        if our_type["languages"] != languages:
            differences.append(("tree", label + " languages", our_type["languages"], languages))
        if our_type["data_size"] != sum(size for _, _, _, size, _ in flat):
            differences.append(("tree", label + " data size", our_type["data_size"], sum(f[3] for f in flat)))


def version_text(most, least):
    return f"{most >> 16}.{most & 0xFFFF}.{least >> 16}.{least & 0xFFFF}"


def decoded(value):
    return value.decode("utf-8", "backslashreplace") if isinstance(value, bytes) else str(value)


# The languages in the order the resource loader tries them for the version record's request on
# an English (United States) system, before it takes the first: neutral, English (United States),
# English.
SHOWN_LANGUAGES = (0x0000, 0x0409, 0x0009)
VERSION_INFO_NAME = 1


def record_of(fixed, info):
    """pefile's version record in vantor-json's terms: the fixed part, the string tables and the
    translation pefile keeps (the last pair of the Translation value)."""
    theirs_fixed = {
        "file_version": version_text(fixed.FileVersionMS, fixed.FileVersionLS),
        "product_version": version_text(fixed.ProductVersionMS, fixed.ProductVersionLS),
        "file_flags_mask": fixed.FileFlagsMask, "file_flags": fixed.FileFlags, "file_os": fixed.FileOS,
        "file_type": fixed.FileType, "file_subtype": fixed.FileSubtype,
    }
    tables, translation = [], None
    for block in info:
        for table in getattr(block, "StringTable", []):
            tables.append((decoded(table.LangID), {decoded(k): decoded(v) for k, v in table.entries.items()}))
        for var in getattr(block, "Var", []):
            for key, value in getattr(var, "entry", {}).items():
                if decoded(key) == "Translation":
                    translation = value
    return theirs_fixed, tables, translation


def compare_record(part, label, ours, theirs, differences, tally):
    theirs_fixed, tables, translation = theirs
    if ours.get("fixed") != theirs_fixed:
        differences.append((part, label + " fixed part", ours.get("fixed"), theirs_fixed))
    ours_tables = [(t.get("key"), {s["key"]: s["value"] for s in t.get("strings", []) if "key" in s})
                   for t in ours.get("string_tables", [])]
    tally["string tables"] += len(tables)
    tally["strings"] += sum(len(entries) for _, entries in tables)
    if ours_tables != tables:
        differences.append((part, label + " string tables", ours_tables, tables))
    ours_translations = ours.get("translations", [])
    ours_translation = None
    if ours_translations:
        last = ours_translations[-1]  # pefile keeps the last pair of the value
        ours_translation = "0x%04x 0x%04x" % (last["language"], last["code_page"])
    if ours_translation != translation:
        differences.append((part, label + " translation", ours_translation, translation))


def version_entries(pe):
    """The (name, language) of every entry of the first RT_VERSION type in the tree's order, and of
    the first name's entries, whose records pefile reads in that order."""
    for their_type in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if their_type.name is not None or their_type.id != RT_VERSION:
            continue
        entries = [(pefile_name(name), pefile_name(language))
                   for name in getattr(getattr(their_type, "directory", None), "entries", [])
                   for language in getattr(getattr(name, "directory", None), "entries", [])
                   if getattr(language, "data", None) is not None]
        names = getattr(getattr(their_type, "directory", None), "entries", [])
        first = pefile_name(names[0]) if names else None
        return entries, [entry for entry in entries if entry[0] == first]
    return [], []


def shown_first(entries):
    """The entry the rule picks: among those of name 1 (or of every name, when none has it), the
    first of the languages in SHOWN_LANGUAGES' order, else the first."""
    candidates = [entry for entry in entries if entry[0] == ("id", VERSION_INFO_NAME)] or entries
    for language in SHOWN_LANGUAGES:
        for entry in candidates:
            if entry[1] == ("id", language):
                return entry
    return candidates[0] if candidates else None


def compare_versions(pe, obj, differences, tally):
    """`versions` against pefile's records of the first name (VS_FIXEDFILEINFO and FileInfo, one
    per language in the tree's order), `shown_first` against the rule worked out from pefile's
    tree, and `version` against the record `shown_first` marks."""
    ours, shown = obj.get("versions"), obj.get("version")
    records = list(zip(getattr(pe, "VS_FIXEDFILEINFO", []), getattr(pe, "FileInfo", [])))
    if not records:
        if ours is not None or shown is not None:
            differences.append(("version", "presence", "present", "absent"))
        return
    if ours is None or shown is None:
        differences.append(("version", "presence", "absent", "present"))
        return
    entries, first_name_entries = version_entries(pe)
    ours_entries = ours.get("entries", [])
    ours_keys = [(ours_name(e, "id", "name"), ours_name(e, "language", "language_name")) for e in ours_entries]
    if ours_keys != entries:
        differences.append(("version", "entries", ours_keys, entries))
        return
    tally["version records"] += len(records)
    ours_first_name = [e for e, key in zip(ours_entries, ours_keys) if key in first_name_entries]
    if len(ours_first_name) != len(records):
        differences.append(("version", "number of records", len(ours_first_name), len(records)))
    for index, (entry, record) in enumerate(zip(ours_first_name, records)):
        compare_record("version", f"record {index}", entry, record_of(*record), differences, tally)
    expected = shown_first(entries)
    marked = [key for e, key in zip(ours_entries, ours_keys) if e.get("shown_first")]
    if marked != [expected]:
        differences.append(("version", "shown first", marked, expected))
        return
    mine = next(e for e in ours_entries if e.get("shown_first"))
    as_version = {name: value for name, value in mine.items() if name not in ("id", "name", "language", "language_name",
                                                                                   "shown_first")}
    if shown != as_version:
        differences.append(("version", "version is the record shown first", shown, as_version))


def execution_level(data):
    """(level, uiAccess) of the first requestedExecutionLevel, per Python's XML parser; "error" when not XML."""
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError:
        return "error"
    for element in root.iter():
        if element.tag.rsplit("}", 1)[-1] == "requestedExecutionLevel":
            return (element.get("level"), element.get("uiAccess"))
    return None


def compare_manifest(pe, ours, differences):
    first = None
    for their_type in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if their_type.name is not None or their_type.id != RT_MANIFEST:
            continue
        for name_entry in getattr(getattr(their_type, "directory", None), "entries", []):
            for language in getattr(getattr(name_entry, "directory", None), "entries", []):
                if first is None and getattr(language, "data", None) is not None:
                    first = language.data.struct
        break
    if (first is None) != (ours is None):
        differences.append(("manifest", "presence", ours is not None, first is not None))
        return
    if first is None:
        return
    data = pe.get_data(first.OffsetToData, first.Size)
    if first.Size <= MANIFEST_LIMIT and ours.get("text") != data.decode("utf-8", "replace"):
        differences.append(("manifest", "text", ours.get("text"), data))
    theirs = execution_level(data)
    if "error" in ours:
        mine = "error"
    elif "requested_execution_level" in ours:
        level = ours["requested_execution_level"]
        mine = (level.get("level"), level.get("ui_access"))
    else:
        mine = None
    if mine != theirs:
        differences.append(("manifest", "requested execution level", mine, theirs))


# Documented differences: name -> predicate over (part, what, ours, theirs). None so far.
DOCUMENTED = {}


def documenting_rule(difference):
    for name, applies in DOCUMENTED.items():
        if applies(*difference):
            return name
    return None


def check_image(job):
    image, obj = job
    differences, parts, tally = [], set(), collections.Counter()
    if isinstance(obj, str):
        return image, [("run", obj, None, None)], parts, tally
    pe = pefile.PE(image, fast_load=True)
    try:
        pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
        has_tree = hasattr(pe, "DIRECTORY_ENTRY_RESOURCE")
        ours = obj.get("resources")
        if has_tree != (ours is not None and "error" not in ours):
            differences.append(("tree", "presence", ours, has_tree))
        elif has_tree:
            parts.add("tree")
            compare_tree(pe, ours, differences, tally)
            compare_versions(pe, obj, differences, tally)
            compare_manifest(pe, obj.get("manifest"), differences)
            parts.update(part for part in ("version", "manifest") if part in obj)
            if "cut" in ours:
                parts.add("cut")
    finally:
        pe.close()
    return image, differences, parts, tally


def main():
    options = parse_options(__doc__)

    start = time.monotonic()
    images = compare.find_images(options.package, options.paths)
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout)
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check_image, [(image, answers[image]) for image in images], chunksize=8))

    carried, compared = collections.Counter(), collections.Counter()
    rules = collections.Counter()
    undocumented = 0
    checks = agreements = 0
    for image, differences, parts, tally in results:
        carried.update(parts)
        compared.update(tally)
        checks += 1 + len(parts & {"version", "manifest"}) if parts else 1
        by_part = collections.defaultdict(list)
        for difference in differences:
            by_part[difference[0]].append(difference)
        agreements += (1 + len(parts & {"version", "manifest"}) if parts else 1) - len(by_part)
        for difference in differences:
            rule = documenting_rule(difference)
            if rule:
                rules[rule] += 1
                if options.verbose:
                    print(f"documented ({rule}): {image}: {difference}")
            else:
                undocumented += 1
                print(f"UNDOCUMENTED: {image}: {difference[0]}: {difference[1]}: ours {difference[2]!r}, pefile {difference[3]!r}")
    for rule, count in sorted(rules.items()):
        print(f"documented {rule}: {count}")
    print(f"compared: {compared['entries']} resource entries, {compared['version records']} version records, "
          f"{compared['string tables']} string tables, {compared['strings']} strings")
    print(f"carried: {len(images)} images, {carried['tree']} with a resource tree, {carried['version']} with a version "
          f"record, {carried['manifest']} with a manifest, {carried['cut']} cut by the entry cap")
    documented = sum(rules.values())
    print(f"resources: {len(images)} images, {checks} checks: {agreements} agreements, "
          f"{documented + undocumented} differences ({documented} documented, {undocumented} undocumented) "
          f"[{time.monotonic() - start:.0f} s]")
    return 0 if images and undocumented == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
