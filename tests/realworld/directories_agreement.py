#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's tls, load_config, relocations, exceptions and the export directory's own
facts against python3-pefile.

    directories_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--timeout SECONDS]
                             [--verbose] [PATH]...

One vantor-json process examines every image (the files of the packages, and the files and folders
given, that carry the MZ and PE signatures). pefile reads the same image with
DIRECTORY_ENTRY_TLS, DIRECTORY_ENTRY_LOAD_CONFIG, DIRECTORY_ENTRY_BASERELOC,
DIRECTORY_ENTRY_EXCEPTION and DIRECTORY_ENTRY_EXPORT, and five checks compare, per image:

- tls: present exactly when pefile has the directory; its six fields; the callbacks, which pefile
  does not list: walked here from AddressOfCallBacks with pefile's own reads (get_dword_at_rva,
  get_qword_at_rva) and address translation (get_offset_from_rva), each with its virtual address,
  RVA and file offset;
- load_config: present exactly when pefile has the structure; each field pefile reads, by its
  name, has vantor-json's value;
- relocations: present exactly when pefile lists blocks; the number of blocks, of entries, of
  entries of each type, and of the distinct pages of the blocks;
- exceptions: for x64 images, present exactly when pefile lists records; their number, whether
  they are sorted and inside the image (worked out here from pefile's records) and the versions
  of their unwind information;
- export directory: where both read it, the DLL name, time stamp and version.

A difference is documented when one of the RULES below covers it (each says when it applies),
else undocumented. Prints every undocumented difference, the documented ones with --verbose, how
many images carry each directory, and one summary line; exits with 1 on an undocumented
difference, a vantor-json crash, or when no image was found.
"""
import collections
import concurrent.futures
import os
import re
import sys

import pefile

import compare
from image_facts import parse_options

TLS_CALLBACK_CAP = 1024
AMD64 = 0x8664
LEGACY_X86_DIRECTORY_SIZE = 64
CHECKS = ("tls", "load_config", "relocations", "exceptions", "export directory")


class Difference:
    def __init__(self, check, label, ours, theirs):
        self.check, self.label, self.ours, self.theirs = check, label, ours, theirs
        self.rule = None

    def __str__(self):
        return f"{self.label}: vantor-json {self.ours!r}, pefile {self.theirs!r}"


def differ(differences, check, label, ours, theirs):
    if ours != theirs:
        differences.append(Difference(check, label, ours, theirs))


def snake_case(name):
    """pefile's field name as vantor-json's member: GuardCFFunctionTable -> guard_cf_function_table."""
    words = re.findall(r"[A-Z]+(?=[A-Z][a-z]|\d|$)|[A-Z]?[a-z]+|[A-Z]+|\d+", name)
    return "_".join(word.lower() for word in words)


# vantor-json's names where the snake case of pefile's differs: the structure's Size beside the
# directory's size, and the current name of pefile's Reserved1.
LOAD_CONFIG_MEMBERS = {"Size": "structure_size", "Reserved1": "dependent_load_flags", "CSDVersion": "csd_version",
                       "SEHandlerTable": "se_handler_table", "SEHandlerCount": "se_handler_count",
                       "CHPEMetadataPointer": "chpe_metadata_pointer", "Reserved2": "reserved2",
                       "Reserved3": "reserved3"}


def number(value):
    """A member's value as a number: pointer-sized fields are "0x..." strings."""
    return int(value, 16) if isinstance(value, str) and value.startswith("0x") else value


# --- the documented differences -------------------------------------------------------------------
# Each rule: a name, and a test of one difference and pefile's image that says whether the rule
# explains it. tests/realworld/README.md describes each.

PE32_SHIFTED_FIELDS = {"HotPatchTableOffset": "guard_rf_verify_stack_pointer_function_pointer",
                       "Reserved3": "hot_patch_table_offset", "EnclaveConfigurationPointer": "reserved3"}


def pefile_pe32_load_config_layout(difference, pe, answer):
    """pefile's PE32 layout lacks a comma between GuardRFVerifyStackPointerFunctionPointer and
    HotPatchTableOffset: it reads the three fields after the first one field early, each taking
    the value of the field before it."""
    field = difference.label.rpartition(".")[2]
    earlier = PE32_SHIFTED_FIELDS.get(field)
    return (difference.check == "load_config" and pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE
            and earlier is not None and difference.theirs == number(answer["load_config"].get(earlier)))


def block_entries(pe, block):
    """The types of every entry of a relocation block, read from the file's bytes."""
    data = pe.__data__[block.struct.get_file_offset() + 8:block.struct.get_file_offset() + block.struct.SizeOfBlock]
    return [int.from_bytes(data[at:at + 2], "little") >> 12 for at in range(0, len(data) - 1, 2)]


def pefile_repeated_relocation_entry(difference, pe, answer):
    """pefile stops reading a block's entries at one whose type and offset repeat an earlier
    entry's ("Overlapping offsets"), such as a second padding entry (type 0, offset 0); the loader
    applies every entry. Documented when the counts of every entry of pefile's blocks, read from
    the file, are vantor-json's."""
    if difference.check != "relocations" or difference.label not in ("relocations.number_of_entries",
                                                                   "relocations.entries_by_type"):
        return False
    types = [entry_type for block in pe.DIRECTORY_ENTRY_BASERELOC for entry_type in block_entries(pe, block)]
    shortened = any(len(block.entries) < (block.struct.SizeOfBlock - 8) // 2 for block in pe.DIRECTORY_ENTRY_BASERELOC)
    every_entry = len(types) if difference.label.endswith("number_of_entries") else dict(sorted(collections.Counter(types).items()))
    return shortened and difference.ours == every_entry


RULES = {"pefile-pe32-load-config-layout": pefile_pe32_load_config_layout,
         "pefile-repeated-relocation-entry": pefile_repeated_relocation_entry}


# --- the checks ------------------------------------------------------------------------------------

def pointer_at(pe, rva):
    return pe.get_qword_at_rva(rva) if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else pe.get_dword_at_rva(rva)


def callback(pe, address):
    base = pe.OPTIONAL_HEADER.ImageBase
    entry = {"virtual_address": hex(address)}
    if base <= address < base + 2 ** 32:
        entry.update(rva=address - base, file_offset=compare.offset_of(pe, address - base))
    return entry


def pefile_callbacks(pe, address):
    """The callback list walked with pefile's reads: the entries up to the zero one, and whether
    the walk stopped before it (the end of the file, or the cap)."""
    if address == 0:
        return [], False
    base = pe.OPTIONAL_HEADER.ImageBase
    size = 8 if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
    entries = []
    while len(entries) <= TLS_CALLBACK_CAP:
        value = pointer_at(pe, address - base + size * len(entries))
        if value is None or value == 0:
            return entries, value is None
        if len(entries) == TLS_CALLBACK_CAP:
            return entries, True
        entries.append(callback(pe, value))
    return entries, True


def read_by_both(check, theirs, ours, differences):
    """Whether pefile (theirs, None when it has no such directory) and vantor-json both read the
    directory; a difference when only one of them does."""
    if theirs is None:
        differ(differences, check, check + " presence", "error" not in ours, False)
        return False
    if "error" in ours:
        differences.append(Difference(check, check, ours, "present"))
        return False
    return True


def compare_tls(pe, ours, differences):
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if not read_by_both("tls", tls, ours, differences):
        return tls is not None
    s = tls.struct
    fields = {"start_address_of_raw_data": hex(s.StartAddressOfRawData), "end_address_of_raw_data": hex(s.EndAddressOfRawData),
              "address_of_index": hex(s.AddressOfIndex), "address_of_callbacks": hex(s.AddressOfCallBacks),
              "size_of_zero_fill": s.SizeOfZeroFill, "characteristics": s.Characteristics}
    for member, value in fields.items():
        differ(differences, "tls", "tls." + member, ours.get(member), value)
    entries, cut = pefile_callbacks(pe, s.AddressOfCallBacks)
    differ(differences, "tls", "tls.callbacks", ours.get("callbacks"), entries)
    differ(differences, "tls", "tls.cut", "cut" in ours, cut)
    return True


def compare_load_config(pe, ours, differences):
    config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    if not read_by_both("load_config", config, ours, differences):
        return config is not None
    for names in config.struct.__keys__:
        name = names[-1]
        member = LOAD_CONFIG_MEMBERS.get(name, snake_case(name))
        differ(differences, "load_config", "load_config." + name, number(ours.get(member)), getattr(config.struct, name))
    return True


def compare_relocations(pe, ours, differences):
    blocks = getattr(pe, "DIRECTORY_ENTRY_BASERELOC", None)
    if not blocks:
        differ(differences, "relocations", "relocations presence", ours.get("number_of_blocks", 0) > 0, False)
        return False
    types = collections.Counter(entry.type for block in blocks for entry in block.entries)
    theirs = {"number_of_blocks": len(blocks), "number_of_entries": sum(len(block.entries) for block in blocks),
              "entries_by_type": {type_: count for type_, count in sorted(types.items())},
              "pages": len({block.struct.VirtualAddress >> 12 for block in blocks}), "error": None}
    mine = {"number_of_blocks": ours.get("number_of_blocks"), "number_of_entries": ours.get("number_of_entries"),
            "entries_by_type": {entry["type"]: entry["count"] for entry in ours.get("entries_by_type", [])},
            "pages": ours.get("pages"), "error": ours.get("error")}
    for member, value in theirs.items():
        differ(differences, "relocations", "relocations." + member, mine[member], value)
    return True


def compare_exceptions(pe, ours, differences):
    records = getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", None)
    if pe.FILE_HEADER.Machine != AMD64:
        return False
    if not records:
        differ(differences, "exceptions", "exceptions presence", ours.get("number_of_functions", 0) > 0, False)
        return False
    begins = [record.struct.BeginAddress for record in records]
    size_of_image = pe.OPTIONAL_HEADER.SizeOfImage
    theirs = {"number_of_functions": len(records),
              "sorted": all(earlier < later for earlier, later in zip(begins, begins[1:])),
              "inside_image": all(r.struct.BeginAddress < r.struct.EndAddress <= size_of_image for r in records),
              "unwind_versions": sorted({r.unwindinfo.Version for r in records if r.unwindinfo is not None}),
              "error": None}
    for member, value in theirs.items():
        differ(differences, "exceptions", "exceptions." + member, ours.get(member), value)
    return True


def compare_export_directory(pe, ours, differences):
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None or "error" in ours:
        return False  # the presence of the directory is the four reports' stage to compare
    s = exports.struct
    theirs = {"dll_name": None if exports.name is None else exports.name.decode("latin-1"),
              "time_date_stamp": s.TimeDateStamp, "version": {"major": s.MajorVersion, "minor": s.MinorVersion}}
    for member, value in theirs.items():
        differ(differences, "export directory", "exports." + member, ours.get(member), value)
    return True


def check_image(job):
    """(image, differences, the directories pefile finds) for one image's object."""
    image, answer = job
    if isinstance(answer, str):
        return image, [Difference("run", "vantor-json", answer, None)], set()
    if "error" in answer:
        return image, [], set()  # no image for vantor: the four reports' stage compares the failure
    pe = pefile.PE(image, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_" + name] for name in (
        "EXPORT", "TLS", "LOAD_CONFIG", "BASERELOC", "EXCEPTION")])
    differences = []
    carried = set()
    for check, compare_one, member in (("tls", compare_tls, "tls"), ("load_config", compare_load_config, "load_config"),
                                       ("relocations", compare_relocations, "relocations"),
                                       ("exceptions", compare_exceptions, "exceptions"),
                                       ("export directory", compare_export_directory, "exports")):
        if compare_one(pe, answer[member], differences):
            carried.add(check)
    for difference in differences:
        difference.rule = next((name for name, rule in RULES.items() if rule(difference, pe, answer)), None)
    pe.close()
    return image, differences, carried


def main():
    options = parse_options(__doc__)

    images = compare.find_images(options.package, options.paths)
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout)
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check_image, [(image, answers[image]) for image in images], chunksize=8))

    counts = collections.Counter()
    carriers = collections.Counter()
    per_rule = collections.Counter()
    compared = collections.Counter()
    for image, differences, carried in results:
        carriers.update(carried)
        answer = answers[image]
        if isinstance(answer, dict) and "error" not in answer:
            compared["TLS callbacks"] += len(answer["tls"].get("callbacks", []))
            if "error" not in answer["load_config"]:
                compared["load configuration fields"] += sum(1 for name in answer["load_config"]
                                                             if name not in ("rva", "size", "file_offset"))
            compared["relocation blocks"] += answer["relocations"].get("number_of_blocks", 0)
            compared["relocation entries"] += answer["relocations"].get("number_of_entries", 0)
            compared["exception records"] += answer["exceptions"].get("number_of_functions", 0)
        compare.count_differences(image, differences, options.verbose, per_rule, counts)
    for rule, count in sorted(per_rule.items()):
        print(f"documented {rule}: {count} differences")
    print("images carrying each directory (by pefile): " + ", ".join(f"{carriers[check]} {check}" for check in CHECKS))
    print("compared: " + ", ".join(f"{count} {what}" for what, count in compared.items()))
    print(f"directories: {len(images)} images, {counts['agree']} agree in all five checks, "
          f"{counts['documented'] + counts['undocumented']} differences ({counts['documented']} documented, "
          f"{counts['undocumented']} undocumented)")
    return 1 if counts["undocumented"] > 0 or not images else 0


if __name__ == "__main__":
    sys.exit(main())
