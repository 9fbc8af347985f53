#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Writes pe/import_hash_ordinals.cpp from python3-pefile's ordinal tables (its ordlookup module).

The import hash names an import by ordinal from these tables, as pefile's get_imphash() does, so
that the hash joins pefile's; the tables are pefile's published, frozen data, carried here as they
are. Usage: tools/import_hash_ordinals.py > pe/import_hash_ordinals.cpp
tests/realworld/import_tables.py checks that the file is this script's output.
"""
import ordlookup

TABLES = [("kOleaut32Names", "oleaut32"), ("kWs2_32Names", "ws2_32")]


def main():
    print("// SPDX-License-Identifier: Apache-2.0")
    print("// The ordinal-to-name tables of the import hash: python3-pefile's ordlookup tables for")
    print("// oleaut32.dll and ws2_32.dll (wsock32.dll uses ws2_32's), as pefile 2023.2.7 carries them.")
    print("// Written by tools/import_hash_ordinals.py; do not edit by hand.")
    print('#include "pe/import_hash.h"')
    print()
    print("namespace vantor {")
    for variable, module_name in TABLES:
        names = getattr(ordlookup, module_name).ord_names
        print()
        print(f"const OrdinalName {variable}[] = {{")
        for ordinal in sorted(names):
            print(f'    {{{ordinal}, "{names[ordinal].decode("ascii")}"}},')
        print("};")
        print(f"const size_t {variable}Count = sizeof {variable} / sizeof {variable}[0];")
    print()
    print("}  // namespace vantor")


if __name__ == "__main__":
    main()
