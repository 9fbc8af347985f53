#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the image facts of vantor-json's objects against pefile on real PE images.

    image_facts.py --vantor-json PATH [--package NAME]... [--jobs N] [--verbose] [PATH]...

One vantor-json process examines every image (names on standard input); each object's members
headers, sections, overlay, debug, certificates and rich_header are compared fact for fact with what pefile
says about the same image (see tests/realworld/README.md, "Image facts"). The certificate table
is walked again here from the file's bytes, pefile having no reader of its own for it.

A difference is documented when a rule of RULES covers it, else undocumented. Prints every
undocumented difference, a count per documented rule (--verbose: every documented difference
too) and one summary line; exits with 1 when anything is undocumented or vantor-json fails.
"""
import argparse
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import pefile

import compare
import json_agreement

ENTROPY_TOLERANCE = 5e-7 + 1e-12  # vantor-json rounds to six decimal places
# Names that pefile's tables list beside the published ones: reserved bits and second names of
# one bit. vantor names each bit once, by its published name.
PEFILE_EXTRA_NAMES = {
    "IMAGE_FILE_16BIT_MACHINE",
    "IMAGE_LIBRARY_PROCESS_INIT", "IMAGE_LIBRARY_PROCESS_TERM", "IMAGE_LIBRARY_THREAD_INIT",
    "IMAGE_LIBRARY_THREAD_TERM",
    "IMAGE_SCN_TYPE_REG", "IMAGE_SCN_TYPE_DSECT", "IMAGE_SCN_TYPE_NOLOAD", "IMAGE_SCN_TYPE_GROUP",
    "IMAGE_SCN_TYPE_COPY", "IMAGE_SCN_LNK_OVER", "IMAGE_SCN_MEM_PROTECTED", "IMAGE_SCN_MEM_FARDATA",
    "IMAGE_SCN_MEM_SYSHEAP", "IMAGE_SCN_MEM_16BIT", "IMAGE_SCN_ALIGN_MASK",
}
SECTION_ALIGNMENT_MASK = 0x00F00000
CERTIFICATE_TABLE = 4


def flag_names(table, value, alignment_field=False):
    """The names pefile's table gives the bits set in value, less its extra names; the alignment
    field of a section's characteristics is a number and is named by its value."""
    names = []
    for name, bit in table:
        if name in PEFILE_EXTRA_NAMES or name.startswith("IMAGE_SCN_ALIGN_"):
            continue
        if bit & (bit - 1) == 0 and value & bit:
            names.append((bit, name))
    if alignment_field and value & SECTION_ALIGNMENT_MASK:
        aligned = [name for name, bit in table if bit == value & SECTION_ALIGNMENT_MASK and name != "IMAGE_SCN_ALIGN_MASK"]
        names += [(SECTION_ALIGNMENT_MASK, name) for name in aligned]
    return [name for _, name in sorted(names, key=lambda pair: pair[0])]


def certificate_walk(data, offset, size):
    """The certificate table's entries (length, revision, type), walked from the file's bytes,
    or the reason the walk stops."""
    if offset == 0 or size == 0:
        return "none"
    if offset + size > len(data):
        return "passes the end of the file"
    entries, position = [], 0
    while position < size:
        if size - position < 8:
            return "an entry passes the table"
        length = int.from_bytes(data[offset + position:offset + position + 4], "little")
        if length < 8:
            return "an entry is shorter than its header"
        if length > size - position:
            return "an entry passes the table"
        entries.append((length, int.from_bytes(data[offset + position + 4:offset + position + 6], "little"),
                        int.from_bytes(data[offset + position + 6:offset + position + 8], "little")))
        position += (length + 7) // 8 * 8
    return entries


def rotate_left(value, count):
    count &= 31
    return ((value << count) | (value >> (32 - count))) & 0xFFFFFFFF if count else value


def rich_facts(pe):
    """pefile's Rich header as the member shows it (the checksum worked out here), or None."""
    rich = getattr(pe, "RICH_HEADER", None)
    if rich is None:
        return None
    key = int.from_bytes(rich.key, "little")
    pairs = list(zip(rich.values[0::2], rich.values[1::2]))
    start = 0x80  # pefile reads a Rich header only there
    checksum = start
    for offset in range(start):
        if not 0x3C <= offset < 0x40:
            checksum = (checksum + rotate_left(pe.__data__[offset], offset)) & 0xFFFFFFFF
    for tool, count in pairs:
        checksum = (checksum + rotate_left(tool, count)) & 0xFFFFFFFF
    return {"file_offset": start, "key": key, "checksum_matches": checksum == key,
            "entries": [{"product_id": tool >> 16, "build": tool & 0xFFFF, "count": count} for tool, count in pairs],
            "hash": pe.get_rich_header_hash()}


def pefile_debug(pe):
    """pefile's debug entries as (fields, codeview) pairs; codeview is None or a dict."""
    entries = []
    for debug in getattr(pe, "DIRECTORY_ENTRY_DEBUG", None) or []:
        s = debug.struct
        fields = {"type": s.Type, "time_date_stamp": s.TimeDateStamp,
                  "version": {"major": s.MajorVersion, "minor": s.MinorVersion}, "size_of_data": s.SizeOfData,
                  "address_of_raw_data": s.AddressOfRawData, "pointer_to_raw_data": s.PointerToRawData}
        codeview = None
        if s.Type == 2 and debug.entry is not None:
            entry = debug.entry
            path = getattr(entry, "PdbFileName", b"").split(b"\0")[0].decode("latin-1")
            base = path.replace("/", "\\").split("\\")[-1]
            if hasattr(entry, "CvSignature"):
                identifier = entry.Signature_String
                codeview = {"form": "RSDS", "guid": "{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{}".format(
                    entry.Signature_Data1, entry.Signature_Data2, entry.Signature_Data3, entry.Signature_Data4,
                    entry.Signature_Data5, entry.Signature_Data6.hex().upper())}
            else:
                identifier = f"{entry.Signature:08X}{entry.Age:X}"
                codeview = {"form": "NB10", "signature": entry.Signature}
            codeview.update({"age": entry.Age, "pdb_path": path})
            if path:
                codeview["symbol_server_key"] = f"{base}/{identifier}/{base}"
        entries.append((fields, codeview))
    return entries


def facts_of(path):
    """What pefile (and the certificate walk) says about the image: a dict shaped like the object."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    # pefile reads the Rich header in full_load() only, after every data directory; the other
    # directories are not needed here.
    pe.parse_data_directories = lambda *arguments, **options: None
    pe.full_load()
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    directories = [{"index": index, "name": entry.name,
                    "rva": entry.VirtualAddress, "size": entry.Size}
                   for index, entry in enumerate(oh.DATA_DIRECTORY) if entry.VirtualAddress or entry.Size]
    headers = {
        "machine": fh.Machine, "machine_name": pefile.MACHINE_TYPE.get(fh.Machine),
        "time_date_stamp": fh.TimeDateStamp, "characteristics": fh.Characteristics,
        "characteristic_names": flag_names(pefile.image_characteristics, fh.Characteristics),
        "magic": oh.Magic, "linker_version": {"major": oh.MajorLinkerVersion, "minor": oh.MinorLinkerVersion},
        "image_base": oh.ImageBase, "section_alignment": oh.SectionAlignment, "file_alignment": oh.FileAlignment,
        "size_of_image": oh.SizeOfImage, "size_of_headers": oh.SizeOfHeaders,
        "subsystem": oh.Subsystem, "subsystem_name": pefile.SUBSYSTEM_TYPE.get(oh.Subsystem),
        "dll_characteristics": oh.DllCharacteristics,
        "dll_characteristic_names": flag_names(pefile.dll_characteristics, oh.DllCharacteristics),
        "checksum": {"stored": oh.CheckSum, "computed": pe.generate_checksum()},
        "operating_system_version": {"major": oh.MajorOperatingSystemVersion,
                                     "minor": oh.MinorOperatingSystemVersion},
        "subsystem_version": {"major": oh.MajorSubsystemVersion, "minor": oh.MinorSubsystemVersion},
        "number_of_rva_and_sizes": oh.NumberOfRvaAndSizes,
        "data_directories": directories,
    }
    sections = [{"name": s.Name.split(b"\0")[0].decode("latin-1"), "virtual_address": s.VirtualAddress,
                 "virtual_size": s.Misc_VirtualSize, "pointer_to_raw_data": s.PointerToRawData,
                 "size_of_raw_data": s.SizeOfRawData, "characteristics": s.Characteristics,
                 "characteristic_names": flag_names(pefile.section_characteristics, s.Characteristics, True),
                 "entropy": s.get_entropy()} for s in pe.sections]
    size = len(pe.__data__)
    overlay_start = pe.get_overlay_data_start_offset()
    overlay = {"file_offset": size if overlay_start is None else overlay_start,
               "size": 0 if overlay_start is None else size - overlay_start}
    table = oh.DATA_DIRECTORY[CERTIFICATE_TABLE] if len(oh.DATA_DIRECTORY) > CERTIFICATE_TABLE else None
    certificates = certificate_walk(pe.__data__, table.VirtualAddress, table.Size) if table else "none"
    debug = pefile_debug(pe)
    debug_rva = oh.DATA_DIRECTORY[6].VirtualAddress if len(oh.DATA_DIRECTORY) > 6 else 0
    facts = {"headers": headers, "sections": sections, "overlay": overlay, "debug": debug,
             "debug_rva": debug_rva, "certificates": certificates,
             "certificate_table": (table.VirtualAddress, table.Size) if table else None,
             "rich_header": rich_facts(pe)}
    pe.close()
    return facts


class Difference:
    def __init__(self, kind, detail):
        self.kind, self.detail, self.rule = kind, detail, None


def differ(differences, kind, label, ours, theirs):
    if ours != theirs:
        differences.append(Difference(kind, f"{label}: vantor-json {ours!r}, pefile {theirs!r}"))


def compare_headers(ours, theirs, differences):
    if "error" in ours:
        differences.append(Difference("headers", f"headers: {ours['error']}"))
        return
    for name, value in theirs.items():
        mine = ours.get(name)
        if name == "image_base":
            mine = int(mine, 16) if isinstance(mine, str) and mine.startswith("0x") else mine
        differ(differences, "header " + name, name, mine, value)


def compare_sections(ours, theirs, differences):
    if "error" in ours:
        differences.append(Difference("sections", f"sections: {ours['error']}"))
        return
    entries = ours["entries"]
    differ(differences, "section count", "number of sections", len(entries), len(theirs))
    for number, (mine, its) in enumerate(zip(entries, theirs), start=1):
        for name, value in its.items():
            if name == "entropy":
                if abs(mine[name] - value) > ENTROPY_TOLERANCE:
                    differ(differences, "section entropy", f"section {number} entropy", mine[name], value)
            else:
                differ(differences, "section " + name, f"section {number} {name}", mine.get(name), value)


def compare_debug(ours, theirs, rva, differences):
    if "error" in ours:
        if theirs:
            differences.append(Difference("debug", f"debug: {ours['error']}; pefile lists {len(theirs)} entries"))
        elif rva:
            differences.append(Difference("debug absent", f"debug: {ours['error']}; pefile lists none"))
        return
    entries = ours["entries"]
    differ(differences, "debug count", "number of debug entries", len(entries), len(theirs))
    for number, (mine, (fields, codeview)) in enumerate(zip(entries, theirs), start=1):
        for name, value in fields.items():
            differ(differences, "debug " + name, f"debug entry {number} {name}", mine.get(name), value)
        differ(differences, "codeview", f"debug entry {number} codeview", mine.get("codeview"), codeview)


def compare_certificates(ours, theirs, table, differences):
    if "error" in ours:
        if theirs != "none":
            differences.append(Difference("certificates", f"certificates: {ours['error']}; the walk: {theirs}"))
        return
    differ(differences, "certificate table", "certificate table", (ours["file_offset"], ours["size"]), table)
    mine = [(c["length"], c["revision"], c["type"]) for c in ours["entries"]]
    differ(differences, "certificates", "certificates", mine, theirs)


def check(job):
    """(image, differences) for one image's object."""
    image, answer = job
    if isinstance(answer, str):
        return image, [Difference("vantor-json", answer)]
    if "error" in answer:
        return image, []  # no image for vantor: the four reports' stage compares the failure
    try:
        theirs = facts_of(image)
    except pefile.PEFormatError as error:
        return image, [Difference("pefile", f"pefile cannot read the image: {error}")]
    differences = []
    compare_headers(answer["headers"], theirs["headers"], differences)
    compare_sections(answer["sections"], theirs["sections"], differences)
    differ(differences, "overlay", "overlay", answer["overlay"], theirs["overlay"])
    compare_debug(answer["debug"], theirs["debug"], theirs["debug_rva"], differences)
    compare_certificates(answer["certificates"], theirs["certificates"], theirs["certificate_table"], differences)
    rich = answer["rich_header"]
    differ(differences, "rich header", "Rich header", None if "error" in rich else rich, theirs["rich_header"])
    for difference in differences:
        difference.rule = next((name for name, applies in RULES.items() if applies(difference, image)), None)
    return image, differences


RULES = {}


def print_differences(results, verbose):
    """Prints every undocumented difference of the (image, differences) pairs, every documented one
    too when verbose, and a count per rule; returns the number of images that agree in every fact,
    and of documented and undocumented differences."""
    per_rule = collections.defaultdict(lambda: [0, None])
    undocumented = documented = agreeing = 0
    for image, differences in results:
        agreeing += not differences
        for difference in differences:
            if difference.rule is None:
                undocumented += 1
                print(f"UNDOCUMENTED {image}: {difference.detail}")
                continue
            documented += 1
            per_rule[difference.rule][0] += 1
            per_rule[difference.rule][1] = per_rule[difference.rule][1] or image
            if verbose:
                print(f"{difference.rule} {image}: {difference.detail}")
    for rule, (count, image) in sorted(per_rule.items()):
        print(f"documented {rule}: {count} differences, e.g. {image}")
    return agreeing, documented, undocumented


def print_summary(check, images, agreeing, agreement, documented, undocumented):
    """Prints the summary line of a check over images; returns the exit status: 1 when anything is
    undocumented or there was no image."""
    print(f"{check}: {images} images, {agreeing} {agreement}, "
          f"{documented + undocumented} differences ({documented} documented, {undocumented} undocumented)")
    return 0 if undocumented == 0 and images else 1

# The packaged images carry no CodeView record, no certificate table and no Rich header; these
# images, built here by real toolchains, carry the first two. No Debian tool writes a Rich header:
# the bundled sample toolchain64.exe and the crafted images of the tests cover it.
FIXTURE_SOURCE = "int start(void) { return 0; }\n"


def build_fixtures(folder):
    """Builds the images into folder: GNU ld's build id (a CodeView record without a path) and
    lld's record with a PDB path, PE32 and PE32+, and copies of two signed by osslsigncode."""
    source = os.path.join(folder, "start.c")
    with open(source, "w") as file:
        file.write(FIXTURE_SOURCE)
    commands = []
    for gcc, name in (("x86_64-w64-mingw32-gcc", "gnu-build-id-64.exe"), ("i686-w64-mingw32-gcc", "gnu-build-id-32.exe")):
        commands.append([gcc, "-O2", "-Dstart=main", "-Wl,--build-id", source, "-o", os.path.join(folder, name)])
    for target, name in (("x86_64-w64-mingw32", "lld-pdb-64.exe"), ("i686-w64-mingw32", "lld-pdb-32.exe")):
        image = os.path.join(folder, name)
        commands.append(["clang", "--target=" + target, "-fuse-ld=lld", "-nostdlib", "-Wl,--entry=start",
                         "-Wl,--pdb=" + image[:-4] + ".pdb", source, "-o", image])
    key, certificate = os.path.join(folder, "key.pem"), os.path.join(folder, "certificate.pem")
    commands.append(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                     "-days", "1", "-subj", "/CN=vantor test"])
    for name in ("gnu-build-id-64.exe", "lld-pdb-32.exe"):
        commands.append(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-in", os.path.join(folder, name),
                         "-out", os.path.join(folder, "signed-" + name)])
    for command in commands:
        subprocess.run(command, check=True, capture_output=True)
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder)) if name.endswith(".exe")]


def parse_options(doc):
    """The options of a script that checks vantor-json's members on the real images, described by
    the first line of its doc string; options it does not know (run.sh passes compare.py's) are
    left alone."""
    parser = argparse.ArgumentParser(description=doc.split("\n")[0])
    parser.add_argument("--vantor-json", required=True, help="the vantor-json program to check")
    parser.add_argument("--package", action="append", default=[], help="a Debian package whose files to examine")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="images compared at once")
    parser.add_argument("--timeout", type=float, default=30, help="seconds per image vantor-json may take")
    parser.add_argument("--verbose", action="store_true", help="print documented differences too")
    parser.add_argument("paths", nargs="*", help="images, or folders to search for images")
    options, _ = parser.parse_known_args()
    return options


def main():
    options = parse_options(__doc__)

    fixtures = tempfile.TemporaryDirectory()
    # The bundled samples too: toolchain64.exe carries the one Rich header of the set.
    samples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples")
    images = compare.find_images(options.package, options.paths + [samples]) + build_fixtures(fixtures.name)
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout)
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check, [(image, answers[image]) for image in images], chunksize=4))

    present = collections.Counter()
    for image in images:
        answer = answers[image]
        if isinstance(answer, dict) and "error" not in answer:
            present["sections"] += len(answer["sections"].get("entries", []))
            present["debug entries"] += len(answer["debug"].get("entries", []))
            present["CodeView records"] += sum("form" in e.get("codeview", {}) for e in answer["debug"].get("entries", []))
            present["certificates"] += len(answer["certificates"].get("entries", []))
            present["Rich headers"] += "error" not in answer["rich_header"]
            present["overlays"] += answer["overlay"]["size"] > 0
    agreeing, documented, undocumented = print_differences(results, options.verbose)
    print("compared: " + ", ".join(f"{count} {what}" for what, count in present.items()))
    fixtures.cleanup()
    return print_summary("image facts", len(results), agreeing, "agree with pefile in every fact", documented,
                         undocumented)


if __name__ == "__main__":
    sys.exit(main())
