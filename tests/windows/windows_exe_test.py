#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Reads a built vantor.exe or vantor-json.exe back with pefile: its machine, the version record
(file and product version: the build's, VERSION; the original file name the exe's own), the
application manifest asking for the invoker's own execution level, and
imports from Windows' own DLLs only (the C++ runtime, libgcc and the thread library are linked in).

usage: windows_exe_test.py EXE x64|x86 VERSION
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

import pefile

MACHINES = {"x64": (0x8664, pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS), "x86": (0x14C, pefile.OPTIONAL_HEADER_MAGIC_PE)}
RT_MANIFEST = 24
MANIFEST_ID = 1  # the manifest the loader reads when it creates the process
# DLLs that every Windows installation has; a DLL of the compiler's runtime would not be there.
# vantor-json takes MD5 from bcrypt.dll, Windows' own cryptography (Vista and later), and
# reads the manifest through shlwapi.dll's memory stream.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "shlwapi.dll", "bcrypt.dll"}

failures = []


def check(condition, what):
    print(("ok:     " if condition else "FAILED: ") + what)
    if not condition:
        failures.append(what)


def version_numbers(most_significant, least_significant):
    return "%d.%d.%d.%d" % (most_significant >> 16, most_significant & 0xFFFF,
                            least_significant >> 16, least_significant & 0xFFFF)


def string_file_info(pe):
    strings = {}
    for info in getattr(pe, "FileInfo", [[]])[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({key.decode(): value.decode() for key, value in table.entries.items()})
    return strings


def manifest(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for resource_type in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if resource_type.id != RT_MANIFEST:
            continue
        for resource in resource_type.directory.entries:
            if resource.id == MANIFEST_ID:
                data = resource.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size)
    return None


def execution_levels(manifest_bytes):
    root = ElementTree.fromstring(manifest_bytes)
    return [element.get("level") for element in root.iter()
            if element.tag.endswith("}requestedExecutionLevel") or element.tag == "requestedExecutionLevel"]


def main():
    path, architecture, expected_version = sys.argv[1], sys.argv[2], sys.argv[3]
    pe = pefile.PE(path)
    machine, magic = MACHINES[architecture]
    check(pe.FILE_HEADER.Machine == machine and pe.OPTIONAL_HEADER.Magic == magic,
          "%s: %s image (Machine 0x%x, Magic 0x%x)" % (path, architecture, pe.FILE_HEADER.Machine,
                                                        pe.OPTIONAL_HEADER.Magic))

    fixed = getattr(pe, "VS_FIXEDFILEINFO", [None])[0]
    check(fixed is not None, "version record present")
    if fixed is not None:
        file_version = version_numbers(fixed.FileVersionMS, fixed.FileVersionLS)
        product_version = version_numbers(fixed.ProductVersionMS, fixed.ProductVersionLS)
        check(file_version == expected_version, "file version %s" % file_version)
        check(product_version == expected_version, "product version %s" % product_version)
    strings = string_file_info(pe)
    for key in ("FileVersion", "ProductVersion"):
        check(strings.get(key) == expected_version, "%s text %r" % (key, strings.get(key)))
    check(strings.get("OriginalFilename") == os.path.basename(path),
          "OriginalFilename %r" % strings.get("OriginalFilename"))

    manifest_bytes = manifest(pe)
    check(manifest_bytes is not None, "manifest present (resource type 24, ID 1)")
    if manifest_bytes is not None:
        levels = execution_levels(manifest_bytes)
        check(levels == ["asInvoker"], "requested execution levels %s" % levels)

    dlls = sorted(entry.dll.decode() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    check(dlls and all(dll.lower() in SYSTEM_DLLS for dll in dlls), "imports from %s" % ", ".join(dlls))

    if failures:
        print("%d check(s) failed for %s" % (len(failures), path))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
