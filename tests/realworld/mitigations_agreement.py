#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's mitigations against the flags images were linked with and against pefile.

    mitigations_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--timeout SECONDS]
                             [--verbose] [PATH]...

Two checks, one vantor-json process answering `--only mitigations` for all images:
(a) small images built here with clang and lld-link, x64 and x86, with and without /dynamicbase,
/highentropyva, /nxcompat, /guard:cf, /cetcompat, /safeseh, /integritycheck and /appcontainer, a
load configuration with and without its security cookie or none, and one signed by osslsigncode
with a throwaway key: each verdict's `enabled` must be what the options given ask for;
(b) the real images (found as compare.py finds them), the samples, the images of (a) and those of
load_config/build.sh (load configurations of every Size): each
verdict, `enabled` and `read_from` whole, is worked out again from pefile's fields (its headers,
load configuration and debug directory; the certificate table walked from the file's bytes, pefile
having no reader for it) by the rules of doc/vantor-json.md, "Mitigations".

A difference is documented when a rule of RULES covers it, else undocumented. Prints every
undocumented difference, a count per documented rule (--verbose: every documented difference too),
the number of images with each mitigation enabled and one summary line per check; exits with 1 when
anything is undocumented, a built image is not as its options ask, or vantor-json fails.
"""
import collections
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import pefile

import compare
from image_facts import Difference, certificate_walk, parse_options, print_differences, print_summary

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
MITIGATIONS = ("aslr", "high_entropy_va", "dep", "control_flow_guard", "safe_seh", "stack_cookie", "cet_compat",
               "force_integrity", "app_container", "signed")
RELOCS_STRIPPED = 0x1
HIGH_ENTROPY_VA, DYNAMIC_BASE, FORCE_INTEGRITY, NX_COMPAT = 0x20, 0x40, 0x80, 0x100
NO_SEH, APPCONTAINER, GUARD_CF = 0x400, 0x1000, 0x4000
CF_INSTRUMENTED = 0x100
EX_DLLCHARACTERISTICS, CET_COMPAT = 20, 0x1
PKCS_SIGNED_DATA = 2
I386 = 0x14C
CERTIFICATE_TABLE, BASE_RELOCATIONS, DEBUG_DIRECTORY, LOAD_CONFIG = 4, 5, 6, 10

# --- (b): the verdicts from pefile's fields --------------------------------------------------------

# The load configuration fields the verdicts read: member -> (pefile's field, pointer-sized, offset in
# PE32, offset in PE32+), from the structure's published layout.
LOAD_CONFIG_FIELDS = {
    "security_cookie": ("SecurityCookie", True, 0x3C, 0x58),
    "se_handler_table": ("SEHandlerTable", True, 0x40, 0x60),
    "se_handler_count": ("SEHandlerCount", True, 0x44, 0x68),
    "guard_cf_function_table": ("GuardCFFunctionTable", True, 0x50, 0x80),
    "guard_cf_function_count": ("GuardCFFunctionCount", True, 0x54, 0x88),
    "guard_flags": ("GuardFlags", False, 0x58, 0x90),
}


class LoadConfigFields:
    """pefile's load configuration: each field as vantor-json writes it ("absent" when the
    structure's Size stops before it, or there is none), and whether the image has a directory
    that pefile could not read."""

    def __init__(self, pe):
        directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
        entry = directories[LOAD_CONFIG] if len(directories) > LOAD_CONFIG else None
        self.structure = getattr(getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None), "struct", None)
        self.unreadable = self.structure is None and entry is not None and entry.VirtualAddress != 0
        self.wide = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS

    def shown(self, member):
        name, pointer, narrow_offset, wide_offset = LOAD_CONFIG_FIELDS[member]
        offset = wide_offset if self.wide else narrow_offset
        width = 8 if pointer and self.wide else 4
        if self.structure is None or not hasattr(self.structure, name) or offset + width > self.structure.Size:
            return "absent"
        value = getattr(self.structure, name)
        return hex(value) if pointer else value

    def value(self, member):
        """The field's number, 0 when the image does not carry it, as the verdicts test it."""
        shown = self.shown(member)
        return 0 if shown == "absent" else int(shown, 16) if isinstance(shown, str) else shown

    def add(self, read_from, *members):
        if not self.unreadable:
            read_from.update({member: self.shown(member) for member in members})


UNREADABLE = "unreadable"


def ex_dll_characteristics(pe):
    """The first debug entry of type 20's 4 bytes: a number, "absent", or UNREADABLE."""
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    entry = directories[DEBUG_DIRECTORY] if len(directories) > DEBUG_DIRECTORY else None
    entries = getattr(pe, "DIRECTORY_ENTRY_DEBUG", None)
    if entries is None:
        return UNREADABLE if entry is not None and entry.VirtualAddress and entry.Size else "absent"
    for debug in entries:
        if debug.struct.Type != EX_DLLCHARACTERISTICS:
            continue
        data = pe.__data__[debug.struct.PointerToRawData:debug.struct.PointerToRawData + 4]
        if debug.struct.SizeOfData < 4 or len(data) < 4:
            return UNREADABLE
        return int.from_bytes(data, "little")
    return "absent"


def pefile_verdicts(path):
    """Each mitigation worked out from pefile's fields: {name: {"enabled", "read_from"}} or UNREADABLE."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG"],
                                           pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_DEBUG"]])
    header, file_header = pe.OPTIONAL_HEADER, pe.FILE_HEADER
    flags, characteristics, machine = header.DllCharacteristics, file_header.Characteristics, file_header.Machine
    directories = header.DATA_DIRECTORY
    relocations = directories[BASE_RELOCATIONS] if len(directories) > BASE_RELOCATIONS else None
    relocations_rva, relocations_size = (relocations.VirtualAddress, relocations.Size) if relocations else (0, 0)
    wide = pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS
    config = LoadConfigFields(pe)
    verdicts = {}

    def verdict(name, enabled, read_from):
        verdicts[name] = {"enabled": bool(enabled), "read_from": read_from}

    aslr = bool(flags & DYNAMIC_BASE and relocations_rva and relocations_size and not characteristics & RELOCS_STRIPPED)
    verdict("aslr", aslr, {"dll_characteristics": flags, "characteristics": characteristics,
                           "relocations_rva": relocations_rva, "relocations_size": relocations_size})
    verdict("high_entropy_va", flags & HIGH_ENTROPY_VA and wide and aslr,
            {"dll_characteristics": flags, "kind": "PE32+" if wide else "PE32", "aslr": aslr})
    verdict("dep", flags & NX_COMPAT, {"dll_characteristics": flags})

    read_from = {"dll_characteristics": flags}
    config.add(read_from, "guard_flags", "guard_cf_function_table", "guard_cf_function_count")
    if flags & GUARD_CF and config.unreadable:
        verdicts["control_flow_guard"] = UNREADABLE
    else:
        verdict("control_flow_guard", flags & GUARD_CF and config.value("guard_flags") & CF_INSTRUMENTED
                and config.value("guard_cf_function_table") and config.value("guard_cf_function_count"), read_from)

    if machine != I386:
        verdict("safe_seh", False, {"machine": machine, "exception_handling": "table-based"})
    else:
        read_from = {"machine": machine, "dll_characteristics": flags}
        config.add(read_from, "se_handler_table", "se_handler_count")
        if flags & NO_SEH:
            verdict("safe_seh", True, read_from)
        elif config.unreadable:
            verdicts["safe_seh"] = UNREADABLE
        else:
            verdict("safe_seh", config.value("se_handler_table") and config.value("se_handler_count"), read_from)

    if config.unreadable:
        verdicts["stack_cookie"] = UNREADABLE
    else:
        verdict("stack_cookie", config.value("security_cookie"), {"security_cookie": config.shown("security_cookie")})

    ex = ex_dll_characteristics(pe)
    if ex == UNREADABLE:
        verdicts["cet_compat"] = UNREADABLE
    else:
        verdict("cet_compat", ex != "absent" and ex & CET_COMPAT, {"ex_dll_characteristics": ex})

    verdict("force_integrity", flags & FORCE_INTEGRITY, {"dll_characteristics": flags})
    verdict("app_container", flags & APPCONTAINER, {"dll_characteristics": flags})

    table = directories[CERTIFICATE_TABLE] if len(directories) > CERTIFICATE_TABLE else None
    walk = certificate_walk(pe.__data__, table.VirtualAddress, table.Size) if table else "none"
    if walk == "none":
        walk = []
    if isinstance(walk, str):
        verdicts["signed"] = UNREADABLE
    else:
        signed_data = sum(entry[2] == PKCS_SIGNED_DATA for entry in walk)
        verdict("signed", signed_data, {"certificate_entries": len(walk), "pkcs_signed_data_entries": signed_data})
    pe.close()
    return verdicts


def check(job):
    """(image, differences, the mitigations enabled) for one image's object."""
    image, answer = job
    if isinstance(answer, str):
        return image, [Difference("vantor-json", answer)], set()
    ours = answer.get("mitigations")
    if ours is None:
        return image, [Difference("mitigations", f"no mitigations: {answer.get('error')}")], set()
    try:
        theirs = pefile_verdicts(image)
    except pefile.PEFormatError as error:
        return image, [Difference("pefile", f"pefile cannot read the image: {error}")], set()
    differences = []
    for name in MITIGATIONS:
        mine, its = ours.get(name), theirs.get(name)
        if "error" in mine and its == UNREADABLE:
            continue
        if mine != its:
            differences.append(Difference(name, f"{name}: vantor-json {mine}, pefile {its}"))
    for difference in differences:
        difference.rule = next((rule for rule, applies in RULES.items() if applies(difference, image)), None)
    return image, differences, {name for name in MITIGATIONS if ours[name].get("enabled")}


RULES = {}

# --- (a): images linked with each option ------------------------------------------------------------

# A program of one function and the load configuration the C runtime would bring, written out so
# that no runtime library is needed: lld-link fills in the guard table, its count and flags and the
# safe exception handler table through the symbols it defines. GuardFlags is declared pointer-sized
# so that x64 takes the linker's absolute value through a 64-bit relocation; Size ends the
# structure after its first 4 bytes, as the format has it. On x86 one handler is registered.
SOURCE = r"""
#ifdef _WIN64
typedef unsigned long long pointer_sized;
#define COOKIE 0x2B992DDFA232ull
#else
typedef unsigned int pointer_sized;
#define COOKIE 0xBB40E64Eu
#endif
extern char __guard_fids_table[], __guard_fids_count[], __guard_flags[];
pointer_sized __security_cookie = COOKIE;
#ifndef _WIN64
extern char __safe_se_handler_table[], __safe_se_handler_count[];
void handler(void) {}
__asm__(".safeseh _handler");
#endif
struct load_config {
    unsigned size, time_date_stamp;
    unsigned short major_version, minor_version;
    unsigned global_flags_clear, global_flags_set, critical_section_default_timeout;
    pointer_sized de_commit_free_block_threshold, de_commit_total_free_threshold, lock_prefix_table,
        maximum_allocation_size, virtual_memory_threshold, process_affinity_mask;
    unsigned process_heap_flags;
    unsigned short csd_version, dependent_load_flags;
    pointer_sized edit_list, security_cookie, se_handler_table, se_handler_count, guard_cf_check_function_pointer,
        guard_cf_dispatch_function_pointer, guard_cf_function_table, guard_cf_function_count, guard_flags;
};
#ifndef NO_LOAD_CONFIG
const struct load_config _load_config_used = {
    __builtin_offsetof(struct load_config, guard_flags) + 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
#ifdef NO_COOKIE
    0,
#else
    (pointer_sized)&__security_cookie,
#endif
#ifdef _WIN64
    0, 0,
#else
    (pointer_sized)__safe_se_handler_table, (pointer_sized)__safe_se_handler_count,
#endif
    0, 0, (pointer_sized)__guard_fids_table, (pointer_sized)__guard_fids_count, (pointer_sized)__guard_flags,
};
#endif
int start(void) { return 0; }
/* An absolute address, so that every image has a base relocation (kept by /opt:noref). */
int (*entry_address)(void) = start;
"""


class Built:
    """One image to build: its machine, lld-link's options, the source's variant, whether it is
    signed; `expected` says each verdict from those alone."""

    def __init__(self, name, x64, options, load_config=True, cookie=True, signed=False):
        self.name, self.x64, self.options, self.signed = name, x64, options, signed
        self.load_config, self.cookie = load_config, cookie

    def given(self, option):
        return option in self.options

    def expected(self):
        # lld-link's defaults: /dynamicbase and /nxcompat, /highentropyva on x64; /fixed strips the
        # relocations and turns /dynamicbase off.
        aslr = not self.given("/dynamicbase:no") and not self.given("/fixed")
        return {
            "aslr": aslr,
            "high_entropy_va": self.x64 and aslr and not self.given("/highentropyva:no"),
            "dep": not self.given("/nxcompat:no"),
            "control_flow_guard": self.given("/guard:cf") and self.load_config,
            "safe_seh": not self.x64 and self.given("/safeseh") and self.load_config,
            "stack_cookie": self.load_config and self.cookie,
            "cet_compat": self.given("/cetcompat"),
            "force_integrity": self.given("/integritycheck"),
            "app_container": self.given("/appcontainer"),
            "signed": self.signed,
        }


BUILT = [
    Built("x64-all.exe", True, ["/guard:cf", "/cetcompat", "/integritycheck", "/appcontainer"]),
    Built("x64-none.exe", True, ["/dynamicbase:no", "/highentropyva:no", "/nxcompat:no"]),
    Built("x64-fixed.exe", True, ["/fixed"]),
    Built("x64-no-high-entropy.exe", True, ["/highentropyva:no", "/guard:cf"]),
    Built("x64-no-cookie.exe", True, ["/cetcompat"], cookie=False),
    # The header's flag without the load configuration that carries the table.
    Built("x64-guard-without-load-config.exe", True, ["/guard:cf"], load_config=False),
    Built("x64-signed.exe", True, ["/guard:cf"], signed=True),
    Built("x86-safeseh.exe", False, ["/safeseh", "/guard:cf", "/integritycheck"]),
    Built("x86-no-safeseh.exe", False, ["/safeseh:no", "/dynamicbase:no", "/nxcompat:no", "/appcontainer"]),
    Built("x86-cet.exe", False, ["/safeseh", "/cetcompat"], cookie=False),
]


def build_images(folder):
    """Builds BUILT into folder; returns {path: Built}."""
    source = os.path.join(folder, "start.c")
    with open(source, "w") as file:
        file.write(SOURCE)
    key, certificate = os.path.join(folder, "key.pem"), os.path.join(folder, "certificate.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", certificate,
                    "-days", "1", "-subj", "/CN=vantor test"], check=True, capture_output=True)
    built = {}
    for image in BUILT:
        target = "x86_64-pc-windows-msvc" if image.x64 else "i686-pc-windows-msvc"
        defines = ([] if image.load_config else ["-DNO_LOAD_CONFIG"]) + ([] if image.cookie else ["-DNO_COOKIE"])
        objects = os.path.join(folder, image.name[:-4] + ".obj")
        # -cfguard marks the object's address-taken functions, as /guard:cf does with Microsoft's compiler.
        subprocess.run(["clang", "--target=" + target, "-O2", "-Xclang", "-cfguard", *defines, "-c", source, "-o", objects],
                       check=True, capture_output=True)
        path = os.path.join(folder, image.name)
        linked = path + ".unsigned" if image.signed else path
        subprocess.run(["lld-link", "/entry:start", "/subsystem:console", "/nodefaultlib", "/opt:noref", *image.options, objects,
                        "/out:" + linked], check=True, capture_output=True)
        if image.signed:
            subprocess.run(["osslsigncode", "sign", "-certs", certificate, "-key", key, "-in", linked, "-out", path],
                           check=True, capture_output=True)
        built[path] = image
    return built


def check_built(built, answers):
    """(image, differences) for each built image: each verdict against the options it was linked with."""
    results = []
    for path, image in built.items():
        answer = answers[path]
        if isinstance(answer, str):
            results.append((path, [Difference("vantor-json", answer)]))
            continue
        differences = []
        for name, expected in image.expected().items():
            enabled = answer["mitigations"][name].get("enabled")
            if enabled != expected:
                differences.append(Difference(name, f"{name}: vantor-json {answer['mitigations'][name]}, "
                                                    f"linked with {' '.join(image.options) or 'the defaults'}"))
        results.append((path, differences))
    return results


def main():
    options = parse_options(__doc__)
    fixtures = tempfile.TemporaryDirectory()
    built = build_images(fixtures.name)
    # The images of every size of load configuration that the directories' check builds: the
    # verdicts that read fields past a structure's Size.
    structures = os.path.join(fixtures.name, "load_config")
    subprocess.run(["bash", os.path.join(ROOT, "tests", "realworld", "load_config", "build.sh"), structures], check=True,
                   capture_output=True)
    real = compare.find_images(options.package, options.paths)
    images = real + compare.find_images([], [os.path.join(ROOT, "samples"), structures]) + sorted(built)
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout,
                                      ("--only", "mitigations"))

    built_results = check_built(built, answers)
    _, built_documented, built_undocumented = print_differences(built_results, options.verbose)
    built_agreeing = sum(not differences for _, differences in built_results)

    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check, [(image, answers[image]) for image in images], chunksize=8))
    enabled = collections.Counter(name for _, _, names in results for name in names)
    real_set = set(real)
    real_enabled = collections.Counter(name for image, _, names in results if image in real_set for name in names)
    agreeing, documented, undocumented = print_differences([(image, differences) for image, differences, _ in results],
                                                           options.verbose)
    print(f"real images with each mitigation enabled (of {len(real)}): "
          + ", ".join(f"{real_enabled[name]} {name}" for name in MITIGATIONS))
    print("all images with each mitigation enabled: " + ", ".join(f"{enabled[name]} {name}" for name in MITIGATIONS))
    fixtures.cleanup()
    status = print_summary("mitigations as linked", len(built_results), built_agreeing,
                           "as their options ask in every verdict", built_documented, built_undocumented)
    return print_summary("mitigations", len(results), agreeing, "agree with pefile in every verdict", documented,
                         undocumented) or status


if __name__ == "__main__":
    sys.exit(main())
