#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""pefile's side of bench/peers.sh: the facts of vantor-json for every file named on standard input
(one per line), in one process, one JSON line per file on standard output.

Each file is read with fast_load and then its export and import directories alone, as vantor-json
reads them: the kind, the entry point's file offset, every export (ordinal, RVA, name, forwarder)
and every import (DLL, name and hint or ordinal), and the import hash.
"""
import json
import sys

import pefile

DIRECTORIES = [pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"],
               pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
# pefile gives up on more than 8192 exports as corrupt; the Ada runtime has 14,242 genuine ones
# (tests/realworld/compare.py raises the cap alike).
MAX_SYMBOL_EXPORTS = 1 << 20


def text(value):
    return None if value is None else value.decode("latin-1")


def facts(path):
    pe = pefile.PE(path, fast_load=True, max_symbol_exports=MAX_SYMBOL_EXPORTS)
    try:
        pe.parse_data_directories(directories=DIRECTORIES)
        entry_point = pe.OPTIONAL_HEADER.AddressOfEntryPoint
        exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
        imports = getattr(pe, "DIRECTORY_ENTRY_IMPORT", None) or []
        return {
            "file": path,
            "kind": "PE32+" if pe.OPTIONAL_HEADER.Magic == 0x20B else "PE32",
            "entry_point": {"rva": entry_point, "file_offset": pe.get_offset_from_rva(entry_point)},
            "exports": [{"ordinal": s.ordinal, "rva": s.address, "name": text(s.name), "forwarder": text(s.forwarder)}
                        for s in (exports.symbols if exports else [])],
            "imports": [{"name": text(d.dll),
                         "functions": [{"ordinal": i.ordinal} if i.import_by_ordinal else
                                       {"name": text(i.name), "hint": i.hint} for i in d.imports]}
                        for d in imports],
            "imphash": pe.get_imphash(),
        }
    finally:
        pe.close()


def main():
    for line in sys.stdin:
        path = line.rstrip("\n")
        try:
            record = facts(path)
        except (pefile.PEFormatError, OSError) as error:
            record = {"file": path, "error": str(error)}
        sys.stdout.write(json.dumps(record) + "\n")


if __name__ == "__main__":
    main()
