#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's anomalies against pefile on real PE images and crafted ones.

    anomalies_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--timeout SECONDS]
                           [--verbose] [PATH]...

The images are found as compare.py finds them; the bundled samples, the fuzz regressions and
images crafted here from the samples (each showing codes that real images rarely carry) are added.
One vantor-json process answers `--only anomalies` for all of them. Each finding is worked out
again from pefile's reading of the image (tests/realworld/README.md, "Anomalies"): the loader's
rules by loader_rules.py, every other code from pefile's sections, flags, entropies, checksum,
TLS directory, imports and overlay. Per image, the findings (code, where, offset or RVA, text) must
be the same; the loader's rules in the same order.

A difference is documented when a rule of RULES covers it, else undocumented. Prints every
undocumented difference, a count per documented rule (--verbose: every documented difference
too), the number of images carrying each code and one summary line; exits with 1 when anything is
undocumented or vantor-json fails.
"""
import array
import collections
import concurrent.futures
import os
import struct
import sys
import tempfile
import time

import pefile

import compare
import loader_rules
from directories_agreement import pefile_callbacks
from image_facts import Difference, parse_options, print_differences, print_summary

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
PACKED_ENTROPY = 7.2
SLOW_CHECKSUM_SIZE = 16 * 1024
OVERLAY_HEADER_CANDIDATES = 16  # the "MZ" of the overlay that are looked behind
SECTION_ENTRY = 40
LFANEW_POSITION = 0x3C
FILE_HEADER_RULES = {"loader_machine_zero", "loader_optional_header_size_zero", "loader_too_many_sections",
                     "loader_not_executable"}
IMPORT_DIRECTORY, CERTIFICATE_TABLE, TLS_DIRECTORY = 1, 4, 9


class Findings:
    """The findings worked out for one image: a list of (code, where, at, text)."""

    def __init__(self):
        self.entries = []

    def rva(self, code, at, text):
        self.entries.append((code, "rva", at, text))

    def offset(self, code, at, text):
        self.entries.append((code, "file_offset", at, text))


def loader_findings(pe, size, findings):
    """Every loader rule broken, where the table of doc/vantor-json.md places it."""
    header = pe.OPTIONAL_HEADER
    table = header.get_file_offset() + pe.FILE_HEADER.SizeOfOptionalHeader
    for code, message, number in loader_rules.broken_rules(pe, size):
        if number:
            findings.offset(code, table + SECTION_ENTRY * (number - 1), message)
        elif code == "loader_import_table_outside_sections":
            findings.rva(code, header.DATA_DIRECTORY[IMPORT_DIRECTORY].VirtualAddress, message)
        elif code == "loader_pe_offset_not_dword_aligned":
            findings.offset(code, LFANEW_POSITION, message)
        elif code in FILE_HEADER_RULES:
            findings.offset(code, pe.FILE_HEADER.get_file_offset(), message)
        else:
            findings.offset(code, header.get_file_offset(), message)


def entry_point_findings(pe, findings):
    """Where the entry point lies, by pefile's own section lookup (get_section_by_rva)."""
    header = pe.OPTIONAL_HEADER
    entry = header.AddressOfEntryPoint
    if entry == 0:
        return
    section = pe.get_section_by_rva(entry)
    if section is None:
        if entry < header.SizeOfHeaders:
            findings.rva("entry_point_in_headers", entry, "The entry point lies in the headers")
        else:
            findings.rva("entry_point_outside_sections", entry, "The entry point lies in no section")
        return
    if not section.IMAGE_SCN_MEM_EXECUTE:
        findings.rva("entry_point_not_executable", entry, "The entry point lies in a section that is not executable")
    ordered = loader_rules.table_order(pe)
    if len(ordered) > 1 and section is ordered[-1]:
        findings.rva("entry_point_in_last_section", entry, "The entry point lies in the last section")


def section_findings(pe, size, findings):
    """The findings of each section of the table as read, then the overlaps of the loader's
    table."""
    table = pe.OPTIONAL_HEADER.get_file_offset() + pe.FILE_HEADER.SizeOfOptionalHeader
    for section in loader_rules.table_order(pe):
        number = (section.get_file_offset() - table) // SECTION_ENTRY + 1
        if section.IMAGE_SCN_MEM_WRITE and section.IMAGE_SCN_MEM_EXECUTE:
            findings.rva("section_writable_executable", section.VirtualAddress,
                         f"Section {number} is both writable and executable")
        if section.SizeOfRawData and section.PointerToRawData + section.SizeOfRawData > size:
            findings.offset("section_raw_data_past_end", section.PointerToRawData,
                            f"Section {number}'s raw data passes the end of the file")
        if any(byte < 0x20 or byte > 0x7E for byte in section.Name.split(b"\0")[0]):
            findings.offset("section_name_unprintable", section.get_file_offset(),
                            f"Section {number}'s name holds unprintable bytes")
        if section.IMAGE_SCN_MEM_EXECUTE and section.get_entropy() > PACKED_ENTROPY:
            findings.rva("section_packed", section.VirtualAddress,
                         f"Executable section {number} has an entropy above 7.2: packed or encrypted")
    furthest = 0
    normalised = loader_rules.normalised_sections(pe, size)
    for number, (address, virtual_size, _, _) in sorted(enumerate(normalised, start=1), key=lambda entry: entry[1][0]):
        if virtual_size == 0:
            continue
        if address < furthest:
            findings.rva("sections_overlap", address, f"Section {number} overlaps a section before it in memory")
        furthest = max(furthest, address + virtual_size)


def pefile_checksum(pe, data):
    """pefile's generate_checksum() of the unchanged image, its arithmetic done in one sum: its
    loop adds the dwords (the last padded with zeros, the one holding CheckSum left out) and folds
    each carry back in, which leaves 0 for a sum of 0 and else the sum modulo 2^32 - 1 in 1 to
    2^32 - 1. Its loop takes a tenth of a second per megabyte; images of at most 16 KiB are
    checked against it."""
    padded = array.array("I", data + bytes(-len(data) % 4))
    if sys.byteorder == "big":
        padded.byteswap()
    total = sum(padded) - padded[(pe.OPTIONAL_HEADER.get_file_offset() + 64) // 4]
    folded = 0 if total == 0 else (total - 1) % 0xFFFFFFFF + 1
    folded = (folded & 0xFFFF) + (folded >> 16)
    checksum = ((folded + (folded >> 16)) & 0xFFFF) + len(data)
    if len(data) <= SLOW_CHECKSUM_SIZE and checksum != pe.generate_checksum():
        raise RuntimeError("the checksum's sum is not pefile's generate_checksum()")
    return checksum


def header_findings(pe, data, findings):
    """The checksum (pefile's) and the two sizes against the sections."""
    header = pe.OPTIONAL_HEADER
    size = len(data)
    if header.CheckSum != 0 and header.CheckSum != pefile_checksum(pe, data):
        findings.offset("checksum_mismatch", header.get_field_absolute_offset("CheckSum"),
                        "The stored checksum is not the file's")
    normalised = loader_rules.normalised_sections(pe, size)
    alignment = header.SectionAlignment
    if alignment and normalised:
        end = max(address + virtual_size for address, virtual_size, _, _ in normalised)
        if (end + alignment - 1) // alignment * alignment != header.SizeOfImage:
            findings.offset("size_of_image_mismatch", header.get_field_absolute_offset("SizeOfImage"),
                            "SizeOfImage is not the end of the last section, aligned")
    table_end = (header.get_file_offset() + pe.FILE_HEADER.SizeOfOptionalHeader
                 + SECTION_ENTRY * pe.FILE_HEADER.NumberOfSections)
    first_raw_data = min((s.PointerToRawData for s in pe.sections if s.SizeOfRawData and s.PointerToRawData),
                         default=0xFFFFFFFF)
    if header.SizeOfHeaders < table_end or header.SizeOfHeaders > first_raw_data:
        findings.offset("size_of_headers_mismatch", header.get_field_absolute_offset("SizeOfHeaders"),
                        "SizeOfHeaders does not hold the section table or passes the first section's data")


def time_stamp_findings(pe, run_started, findings):
    """A zero time stamp, or one past the moment vantor-json started (check() lets a stamp within
    its run go either way)."""
    stamp = pe.FILE_HEADER.TimeDateStamp
    field = pe.FILE_HEADER.get_field_absolute_offset("TimeDateStamp")
    if stamp == 0:
        findings.offset("time_stamp_zero", field, "The file header's time stamp is zero")
    elif stamp > run_started:
        findings.offset("time_stamp_in_future", field, "The file header's time stamp lies in the future")


def directory_findings(pe, size, findings):
    """TLS callbacks (pefile's TLS directory, its callback list walked with pefile's reads),
    imports only by ordinal (pefile's import directory) and data after the certificate table."""
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls is not None:
        callbacks, _ = pefile_callbacks(pe, tls.struct.AddressOfCallBacks)
        if callbacks:
            at = callbacks[0].get("rva", directories[TLS_DIRECTORY].VirtualAddress)
            findings.rva("tls_callbacks", at, "A TLS callback runs before the entry point" if len(callbacks) == 1
                         else f"{len(callbacks)} TLS callbacks run before the entry point")
    functions = [function for dll in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) for function in dll.imports]
    if functions and all(function.import_by_ordinal for function in functions):
        findings.rva("imports_only_by_ordinal", directories[IMPORT_DIRECTORY].VirtualAddress,
                     "Every imported function is imported by ordinal")
    if len(directories) > CERTIFICATE_TABLE:
        table = directories[CERTIFICATE_TABLE]
        if table.VirtualAddress and table.VirtualAddress + table.Size < size:
            findings.offset("data_after_certificate_table", table.VirtualAddress + table.Size,
                            "Data follows the certificate table")


def overlay_findings(pe, data, findings):
    """The first of the overlay's first 16 "MZ" (pefile's overlay start) whose e_lfanew, counted
    from it, points at "PE\\0\\0" in the file."""
    start = pe.get_overlay_data_start_offset()
    if start is None:
        return
    candidate = data.find(b"MZ", start)
    for _ in range(OVERLAY_HEADER_CANDIDATES):
        if candidate < 0:
            return
        if candidate + LFANEW_POSITION + 4 <= len(data):
            (lfanew,) = struct.unpack_from("<I", data, candidate + LFANEW_POSITION)
            if data[candidate + lfanew:candidate + lfanew + 4] == b"PE\0\0":
                findings.offset("pe_header_in_overlay", candidate, "The overlay holds a PE image")
                return
        candidate = data.find(b"MZ", candidate + 1)


def pefile_findings(path, run_started):
    """The findings worked out from pefile's reading of the image, and the loader's in order."""
    with open(path, "rb") as file:
        data = file.read()
    pe = pefile.PE(data=data, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name]
                                           for name in ("IMPORT", "TLS")])
    loader, findings = Findings(), Findings()
    loader_findings(pe, len(data), loader)
    entry_point_findings(pe, findings)
    section_findings(pe, len(data), findings)
    header_findings(pe, data, findings)
    time_stamp_findings(pe, run_started, findings)
    directory_findings(pe, len(data), findings)
    overlay_findings(pe, data, findings)
    facts = {"stamp": pe.FILE_HEADER.TimeDateStamp, "warnings": pe.get_warnings()}
    pe.close()
    return loader.entries, findings.entries, facts


def show(finding):
    code, where, at, text = finding
    return f"{code} at {where} {at:#x} ({text!r})"


def check(job):
    """(image, differences, the codes vantor-json reports) for one image's object."""
    image, answer, run_started, run_ended = job
    if isinstance(answer, str):
        return image, [Difference("vantor-json", answer)], set()
    ours = answer.get("anomalies")
    if ours is None or "error" in ours:
        return image, [Difference("anomalies", f"anomalies: {ours or answer.get('error')}")], set()
    reported = [(f["code"], "rva" if "rva" in f else "file_offset", f.get("rva", f.get("file_offset")), f["text"])
                for f in ours["findings"]]
    try:
        loader, theirs, facts = pefile_findings(image, run_started)
    except pefile.PEFormatError as error:
        return image, [Difference("pefile", f"pefile cannot read the image: {error}")], set()
    differences = []
    if ours.get("capped"):
        differences.append(Difference("capped", "the list is capped"))
    mine_loader = [finding for finding in reported if finding[0].startswith("loader_")]
    if mine_loader != loader:
        differences.append(Difference("loader order", "loader rules: vantor-json "
                                      f"{[show(f) for f in mine_loader]}, loader_rules.py {[show(f) for f in loader]}"))
    mine = collections.Counter(finding for finding in reported if not finding[0].startswith("loader_"))
    expected = collections.Counter(theirs)
    if run_started < facts["stamp"] <= run_ended:
        # vantor-json read the clock at some moment of its run: either answer holds.
        for counter in (mine, expected):
            counter.pop(next((f for f in counter if f[0] == "time_stamp_in_future"), None), None)
    for finding in sorted((mine - expected).elements()):
        differences.append(Difference("extra " + finding[0], "vantor-json only: " + show(finding)))
    for finding in sorted((expected - mine).elements()):
        differences.append(Difference("missing " + finding[0], "pefile only: " + show(finding)))
    for difference in differences:
        difference.rule = next((name for name, applies in RULES.items() if applies(difference, facts)), None)
    return image, differences, {finding[0] for finding in reported}


def import_table_cut(difference, facts):
    """pefile reads at most 8,192 imported symbols and judges the part it read; vantor-json judges
    an import table only when it reads it whole, and refuses one of more than 262,144 functions
    in all, as `vantor /i` does (doc/vantor-json.md). Applies to imports_only_by_ordinal where
    pefile warns that it stopped reading the table."""
    return (difference.kind == "missing imports_only_by_ordinal"
            and any(warning.startswith("Excessive number of imports") for warning in facts["warnings"]))


RULES = {"import-table-cut": import_table_cut}


# --- crafted images ------------------------------------------------------------------------------

def edited(base, edit, appended=b""):
    """The bytes of base after edit(pe) (fields of pefile's fast-loaded headers), with appended."""
    pe = pefile.PE(base, fast_load=True)
    edit(pe)
    data = pe.write() + appended
    pe.close()
    return bytes(data)


def set_fields(structure_of, **fields):
    def edit(pe):
        for name, value in fields.items():
            setattr(structure_of(pe), name, value)
    return edit


def only_ordinals(pe):
    """Every thunk of every import descriptor, in both tables, becomes an import by ordinal."""
    import_rva = pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMPORT_DIRECTORY].VirtualAddress
    wide = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
    size, flag = (8, 1 << 63) if wide else (4, 1 << 31)
    for descriptor in range(0, 1 << 16, 20):
        original, _, _, _, first = struct.unpack("<5I", pe.get_data(import_rva + descriptor, 20))
        if original == 0 and first == 0:
            return
        for table in (original, first):
            for index in range(1 << 16):
                if int.from_bytes(pe.get_data(table + size * index, size), "little") == 0:
                    break
                pe.set_bytes_at_rva(table + size * index, (flag | index + 1).to_bytes(size, "little"))


def most_entropy(pe):
    """The first section's raw data: every byte value equally often (8 bits per byte)."""
    section = pe.sections[0]
    pe.set_bytes_at_offset(section.PointerToRawData, bytes(range(256)) * (section.SizeOfRawData // 256))


def crafted_images(folder):
    """Writes the crafted images into folder and returns their paths."""
    exe, dll = os.path.join(ROOT, "samples", "sample64.exe"), os.path.join(ROOT, "samples", "sample32.dll")
    with open(exe, "rb") as file:
        whole = file.read()
    file_header, optional = (lambda pe: pe.FILE_HEADER), (lambda pe: pe.OPTIONAL_HEADER)
    first, last = (lambda pe: pe.sections[0]), (lambda pe: pe.sections[-1])
    lfanew = struct.unpack_from("<I", whole, LFANEW_POSITION)[0]
    # "MZ" whose e_lfanew, added to its offset, would wrap past 2^32 onto the image's own header.
    wrapping = b"MZ" + bytes(LFANEW_POSITION - 2) + struct.pack("<I", (lfanew - len(whole)) & 0xFFFFFFFF)

    def certificate_table(extra):
        def edit(pe):
            table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[CERTIFICATE_TABLE]
            table.VirtualAddress, table.Size = len(whole), 16
        return edited(exe, edit, struct.pack("<IHH", 16, 0x200, 2) + bytes(8) + extra)

    images = {
        "entry-in-data-last-section": edited(exe, set_fields(optional, AddressOfEntryPoint=0x2010)),
        "entry-in-headers": edited(exe, set_fields(optional, AddressOfEntryPoint=0x100)),
        "entry-outside-sections": edited(exe, set_fields(optional, AddressOfEntryPoint=0x9000)),
        "writable-executable": edited(exe, set_fields(first, Characteristics=0xE0000020)),
        "raw-data-past-end": edited(exe, set_fields(last, SizeOfRawData=0x1000)),
        "sections-overlap": edited(exe, set_fields(last, VirtualAddress=0x1000)),
        "checksum-wrong": edited(exe, set_fields(optional, CheckSum=0x1234)),
        "size-of-image-large": edited(exe, set_fields(optional, SizeOfImage=0x5000)),
        "size-of-headers-small": edited(exe, set_fields(optional, SizeOfHeaders=0x100)),
        "size-of-headers-large": edited(exe, set_fields(optional, SizeOfHeaders=0x600)),
        "name-unprintable": edited(exe, set_fields(last, Name=b".rd\x01ata\0")),
        "time-stamp-zero": edited(exe, set_fields(file_header, TimeDateStamp=0)),
        "time-stamp-2106": edited(exe, set_fields(file_header, TimeDateStamp=0xFFFFFFF0)),
        "imports-by-ordinal-64": edited(exe, only_ordinals),
        "imports-by-ordinal-32": edited(dll, only_ordinals),
        "packed": edited(exe, most_entropy),
        "certificate-then-data": certificate_table(b"appended"),
        "certificate-at-end": certificate_table(b""),
        "image-in-overlay": whole + whole,
        "image-behind-16-mz": whole + b"MZ" * 16 + whole,
        "overlay-lfanew-wraps": whole + wrapping,
        "machine-zero-not-executable": edited(exe, set_fields(file_header, Machine=0, Characteristics=0x20)),
        "image-too-large-base-unaligned": edited(exe, set_fields(optional, SizeOfImage=0x77000001, ImageBase=0x140001000)),
        "file-alignment-zero": edited(exe, set_fields(optional, FileAlignment=0)),
        "file-alignment-above-section": edited(exe, set_fields(optional, FileAlignment=0x2000)),
        "file-alignment-0x100": edited(exe, set_fields(optional, FileAlignment=0x100)),
        "file-alignment-0x600": edited(exe, set_fields(optional, FileAlignment=0x600)),
        "headers-exceed-image": edited(exe, set_fields(optional, SizeOfHeaders=0x3400)),
        # The PE header two bytes later, the headers' bytes moved with it.
        "pe-header-at-0x82": (whole[:LFANEW_POSITION] + struct.pack("<I", lfanew + 2) + whole[LFANEW_POSITION + 4:lfanew]
                              + bytes(2) + whole[lfanew:0x3FE] + whole[0x400:]),
        "section-alignment-0x200": edited(exe, set_fields(optional, SectionAlignment=0x200, FileAlignment=0x200)),
        "import-outside-sections": edited(dll, lambda pe: setattr(pe.OPTIONAL_HEADER.DATA_DIRECTORY[IMPORT_DIRECTORY],
                                                                  "VirtualAddress", 0x9000)),
    }
    paths = []
    for name, data in images.items():
        path = os.path.join(folder, name + ".exe")
        with open(path, "wb") as file:
            file.write(data)
        paths.append(path)
    return paths


def main():
    options = parse_options(__doc__)

    fixtures = tempfile.TemporaryDirectory()
    images = (compare.find_images(options.package, options.paths + [os.path.join(ROOT, "samples"),
                                                                     os.path.join(ROOT, "fuzz", "regressions")])
              + crafted_images(fixtures.name))
    run_started = int(time.time())
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout,
                                      ("--only", "anomalies"))
    run_ended = int(time.time()) + 1
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check, [(image, answers[image], run_started, run_ended) for image in images],
                                chunksize=8))

    carriers = collections.Counter(code for _, _, codes in results for code in codes)
    agreeing, documented, undocumented = print_differences([(image, differences) for image, differences, _ in results],
                                                           options.verbose)
    print("images carrying each code: " + ", ".join(f"{count} {code}" for code, count in sorted(carriers.items())))
    fixtures.cleanup()
    return print_summary("anomalies", len(results), agreeing, "agree with pefile in every finding", documented,
                         undocumented)


if __name__ == "__main__":
    sys.exit(main())
