#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's dotnet member against pefile, monodis and pedump on real managed images.

    dotnet_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--verbose] [PATH]...

One `vantor-json --only dotnet -` process examines every image. An image has `dotnet` exactly
when pefile finds data directory entry 14 with a non-zero address. For each managed image the
CLR header is compared with the 72 bytes that pefile reads at that address; the metadata root's
version, its streams and the row count of every table with Mono's `pedump`; the assembly, module,
assembly references, module references and manifest resources with Mono's `monodis`
(see tests/realworld/README.md, ".NET assemblies"). A few assemblies compiled here by Mono's
C# compiler join the packaged ones.

A difference is documented when a rule of RULES covers it, else undocumented. Prints every
undocumented difference, a count per documented rule (--verbose: every documented difference
too), the facts compared and one summary line; exits with 1 when anything is undocumented, when
vantor-json fails, or when no managed image is found.
"""
import collections
import concurrent.futures
import hashlib
import os
import re
import subprocess
import sys
import tempfile

import pefile

import compare
from image_facts import Difference, parse_options, print_differences

COM_DESCRIPTOR = 14
COR20_HEADER = ("IMAGE_COR20_HEADER", (
    "I,cb", "H,MajorRuntimeVersion", "H,MinorRuntimeVersion", "I,MetaDataRva", "I,MetaDataSize", "I,Flags",
    "I,EntryPoint", "I,ResourcesRva", "I,ResourcesSize", "I,StrongNameSignatureRva", "I,StrongNameSignatureSize",
    "I,CodeManagerTableRva", "I,CodeManagerTableSize", "I,VTableFixupsRva", "I,VTableFixupsSize",
    "I,ExportAddressTableJumpsRva", "I,ExportAddressTableJumpsSize", "I,ManagedNativeHeaderRva",
    "I,ManagedNativeHeaderSize"))
COR20_DIRECTORIES = ("metadata", "MetaData"), ("resources", "Resources"), \
    ("strong_name_signature", "StrongNameSignature"), ("code_manager_table", "CodeManagerTable"), \
    ("vtable_fixups", "VTableFixups"), ("export_address_table_jumps", "ExportAddressTableJumps"), \
    ("managed_native_header", "ManagedNativeHeader")
# The CLR header's flags as the runtime's headers name them (CorHdr.h).
COR20_FLAGS = [(0x1, "COMIMAGE_FLAGS_ILONLY"), (0x2, "COMIMAGE_FLAGS_32BITREQUIRED"), (0x4, "COMIMAGE_FLAGS_IL_LIBRARY"),
               (0x8, "COMIMAGE_FLAGS_STRONGNAMESIGNED"), (0x10, "COMIMAGE_FLAGS_NATIVE_ENTRYPOINT"),
               (0x10000, "COMIMAGE_FLAGS_TRACKDEBUGDATA"), (0x20000, "COMIMAGE_FLAGS_32BITPREFERRED")]
NATIVE_ENTRY_POINT = 0x10
# pedump's names of the heaps, and of the tables where they are not the format's.
PEDUMP_STREAMS = {"Strings": "#Strings", "Blob": "#Blob", "User string": "#US", "GUID": "#GUID"}
PEDUMP_TABLES = {"Method": "MethodDef", "FieldLayoutt": "FieldLayout", "StandaloneSig": "StandAloneSig",
                 "Moduleref": "ModuleRef", "Methodptr": "MethodPtr", "Fieldptr": "FieldPtr", "Paramptr": "ParamPtr",
                 "Eventptr": "EventPtr", "Propertyptr": "PropertyPtr", "EncLog": "ENCLog", "EncMap": "ENCMap",
                 "AssemblyRefOs": "AssemblyRefOS", "AssemblyOs": "AssemblyOS"}


def run(command):
    completed = subprocess.run(command, capture_output=True)
    if completed.returncode != 0:
        raise RuntimeError(f"{os.path.basename(command[0])} {command[1]} exits with {completed.returncode}: "
                           + completed.stderr.decode("utf-8", "replace").strip()[:200])
    return completed.stdout.decode("utf-8", "surrogateescape")


def hex_dump(lines):
    """The bytes of monodis's dump lines ("0x00000000: 00 24 ..."), as lower-case hex digits."""
    return "".join("".join(line.split(":", 1)[1].split()).lower() for line in lines)


def token_of(public_key_hex):
    return hashlib.sha1(bytes.fromhex(public_key_hex)).digest()[-8:][::-1].hex()


def monodis_assembly(image):
    """The Assembly row: name, version, flags, hash algorithm, culture and public key; None without one."""
    lines = run(["monodis", "--assembly", image]).split("\n")
    fields = {}
    dump = []
    for line in lines:
        if re.match(r"0x[0-9a-f]{8}: ", line):
            dump.append(line)
        elif ":" in line and not line.startswith("\t"):
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    if "Name" not in fields:
        return None
    facts = {"name": fields["Name"], "version": fields["Version"], "culture": fields["Culture"],
             "flags": int(fields["Flags"], 16), "hash_algorithm": int(fields["Hash Algoritm"], 16)}
    if dump:
        facts["public_key"] = hex_dump(dump)
        facts["public_key_token"] = token_of(facts["public_key"])
    return facts


def monodis_assembly_refs(image):
    """Each AssemblyRef row: name, version, flags, public key or token (monodis shows no culture)."""
    refs = []
    for block in re.split(r"\n(?=\d+: Version=)", run(["monodis", "--assemblyref", image])):
        match = re.match(r"(\d+): Version=(\S+)\n\tName=(.*)\n\tFlags=0x([0-9A-Fa-f]+)\n", block)
        if not match:
            continue
        ref = {"name": match.group(3), "version": match.group(2), "flags": int(match.group(4), 16)}
        dump = [line for line in block.split("\n") if re.match(r"0x[0-9a-f]{8}: ", line)]
        key = hex_dump(dump)
        if key and ref["flags"] & 1:
            ref["public_key"], ref["public_key_token"] = key, token_of(key)
        elif key:
            ref["public_key_token"] = key
        refs.append(ref)
    return refs


def monodis_module(image):
    match = re.search(r"^1: (.*) \d+ \{([0-9A-F-]+)\}$", run(["monodis", "--module", image]), re.M)
    return {"name": match.group(1), "mvid": match.group(2)} if match else None


def monodis_module_refs(image):
    return [{"name": line.split(": ", 1)[1]} for line in run(["monodis", "--moduleref", image]).split("\n")
            if re.match(r"\d+: ", line)]


def monodis_manifest_resources(image):
    """Each resource: visibility, name, offset and where it lies ("current module", or a file or assembly)."""
    resources = []
    for line in run(["monodis", "--manifest", image]).split("\n"):
        match = re.match(r"\d+: (\S+) '(.*)' at offset (\d+) in (.*)$", line)
        if match:
            resources.append({"visibility": match.group(1), "name": match.group(2), "offset": int(match.group(3)),
                              "in_this_module": match.group(4) == "current module"})
    return resources


def pedump_metadata(image):
    """The metadata root's version string, its streams {name: (offset, size)} and the row counts."""
    text = run(["pedump", image])
    version = re.search(r"^\s*Version string: (.*)$", text, re.M)
    streams = {}
    for match in re.finditer(r"^\t\s*(Tables \((#[~-])\)|Strings|Blob|User string|GUID): 0x([0-9a-f]+) - 0x[0-9a-f]+ "
                             r"\[(\d+) == ", text, re.M):
        name = match.group(2) or PEDUMP_STREAMS[match.group(1)]
        streams[name] = (int(match.group(3), 16), int(match.group(4)))
    rows = {PEDUMP_TABLES.get(m.group(1), m.group(1)): int(m.group(2))
            for m in re.finditer(r"^Table (\w+): (\d+) records", text, re.M)}
    return {"version": version.group(1) if version else None, "streams": streams, "row_counts": rows}


def pefile_facts(image):
    """Whether the image has a CLR header, and its fields as pefile reads them."""
    pe = pefile.PE(image, fast_load=True)
    directories = pe.OPTIONAL_HEADER.DATA_DIRECTORY
    if len(directories) <= COM_DESCRIPTOR or directories[COM_DESCRIPTOR].VirtualAddress == 0:
        return None
    header = pefile.Structure(COR20_HEADER)
    header.__unpack__(pe.get_data(directories[COM_DESCRIPTOR].VirtualAddress, header.sizeof()))
    facts = {"size": header.cb,
             "runtime_version": {"major": header.MajorRuntimeVersion, "minor": header.MinorRuntimeVersion},
             "flags": header.Flags, "flag_names": [name for bit, name in COR20_FLAGS if header.Flags & bit],
             "entry_point_rva" if header.Flags & NATIVE_ENTRY_POINT else "entry_point_token": header.EntryPoint}
    for member, field in COR20_DIRECTORIES:
        facts[member] = {"rva": getattr(header, field + "Rva"), "size": getattr(header, field + "Size")}
    return facts


def differ(differences, kind, ours, theirs, tool):
    if ours != theirs:
        differences.append(Difference(kind, f"{kind}: vantor-json {ours!r}, {tool} {theirs!r}"))


def part(dotnet, name, differences):
    """A part of the answer, or None (with a difference) when it is missing or holds an error."""
    value = dotnet.get(name)
    if value is None or "error" in value:
        differences.append(Difference(name, f"{name}: vantor-json {value!r}"))
        return None
    return value


def without(objects, member):
    return [{key: value for key, value in o.items() if key != member} for o in objects]


def check(job):
    """(image, differences, facts compared) for one image's object."""
    image, answer = job
    if isinstance(answer, str):
        return image, [Difference("vantor-json", answer)], collections.Counter()
    if "error" in answer:
        return image, [], collections.Counter()  # not loaded: the four reports' stage compares the failure
    differences = []
    compared = collections.Counter()
    try:
        clr_header = pefile_facts(image)
    except pefile.PEFormatError as error:
        return image, [Difference("pefile", f"pefile cannot read the image: {error}")], compared
    dotnet = answer.get("dotnet")
    if clr_header is None or dotnet is None:
        differ(differences, "managed", dotnet is not None, clr_header is not None, "pefile")
        return image, differences, compared
    compared["managed images"] += 1
    differ(differences, "clr_header", dotnet.get("clr_header"), clr_header, "pefile")
    try:
        metadata = pedump_metadata(image)
        ours = part(dotnet, "metadata", differences)
        if ours is not None:
            differ(differences, "metadata version", ours["version"], metadata["version"], "pedump")
            streams = {s["name"]: (s["offset"], s["size"]) for s in ours["streams"] if "name" in s}
            differ(differences, "streams", streams, metadata["streams"], "pedump")
            compared["streams"] += len(streams)
        ours = part(dotnet, "tables", differences)
        if ours is not None:
            differ(differences, "row counts", ours["row_counts"], metadata["row_counts"], "pedump")
            compared["tables"] += len(ours["row_counts"])
        assembly = monodis_assembly(image)
        if assembly is None:
            differ(differences, "assembly", dotnet.get("assembly"), {"error": "The metadata has no Assembly row",
                                                                      "code": "absent"}, "monodis")
        else:
            differ(differences, "assembly", dotnet.get("assembly"), assembly, "monodis")
            compared["assemblies"] += 1
        differ(differences, "module", dotnet.get("module"), monodis_module(image), "monodis")
        ours = part(dotnet, "assembly_refs", differences)
        if ours is not None:
            differ(differences, "assembly_refs", without(ours["entries"], "culture"), monodis_assembly_refs(image),
                   "monodis")
            compared["assembly references"] += len(ours["entries"])
        ours = part(dotnet, "module_refs", differences)
        if ours is not None:
            differ(differences, "module_refs", ours["entries"], monodis_module_refs(image), "monodis")
            compared["module references"] += len(ours["entries"])
        ours = part(dotnet, "manifest_resources", differences)
        if ours is not None:
            mine = [{"visibility": r.get("visibility"), "name": r["name"], "offset": r["offset"],
                     "in_this_module": "implementation" not in r} for r in ours["entries"]]
            differ(differences, "manifest_resources", mine, monodis_manifest_resources(image), "monodis")
            compared["manifest resources"] += len(mine)
    except RuntimeError as error:
        differences.append(Difference("oracle", str(error)))
    except (KeyError, TypeError, AttributeError) as error:
        differences.append(Difference("shape", f"an answer not of the expected shape: {error!r}"))
    for difference in differences:
        difference.rule = next((name for name, applies in RULES.items() if applies(difference, image)), None)
    return image, differences, compared


# The packaged assemblies are all IL-only libraries and programs for any processor with an
# assembly row; these, compiled here by Mono's C# compiler, add the flags of the x86 and
# 32-bit-preferred platforms, a PE32+ library, a satellite's culture, an embedded resource, a
# ModuleRef of a DllImport and a module without an assembly (.netmodule).
FIXTURE_SOURCE = """using System.Runtime.InteropServices;
[assembly: System.Reflection.AssemblyVersion("1.2.3.4")]
public static class Program {
    [DllImport("libc")] static extern int getpid();
    public static int Main() { return getpid() > 0 ? 0 : 1; }
}
"""
SATELLITE_SOURCE = """[assembly: System.Reflection.AssemblyCulture("de-DE")]
[assembly: System.Reflection.AssemblyVersion("1.0.0.0")]
public static class Strings { public static string Hello() { return "Hallo"; } }
"""


def build_fixtures(folder):
    """Compiles the fixtures into folder with mcs; returns their paths."""
    for name, text in (("Program.cs", FIXTURE_SOURCE), ("Satellite.cs", SATELLITE_SOURCE), ("note.txt", "note\n")):
        with open(os.path.join(folder, name), "w") as file:
            file.write(text)
    builds = [("x86.exe", ["-target:exe", "-platform:x86", "-resource:note.txt,Note.txt", "Program.cs"]),
              ("prefer32.exe", ["-target:exe", "-platform:anycpu32bitpreferred", "Program.cs"]),
              ("x64.dll", ["-target:library", "-platform:x64", "Program.cs"]),
              ("Program.resources.dll", ["-target:library", "Satellite.cs"]),
              ("part.netmodule", ["-target:module", "Program.cs"])]
    for name, arguments in builds:
        subprocess.run(["mcs", "-out:" + name, *arguments], cwd=folder, check=True, capture_output=True)
    return [os.path.join(folder, name) for name, _ in builds]


# No difference is documented: a difference found on a real image is a fault, or a rule to state
# here with its reason (and in tests/realworld/README.md).
RULES = {}


def main():
    options = parse_options(__doc__)

    fixtures = tempfile.TemporaryDirectory()
    images = compare.find_images(options.package, options.paths) + build_fixtures(fixtures.name)
    answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout,
                                      ["--only", "dotnet"])
    with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        results = list(pool.map(check, [(image, answers[image]) for image in images], chunksize=4))

    compared = collections.Counter()
    for _, _, facts in results:
        compared.update(facts)
    agreeing = sum(bool(facts["managed images"]) and not differences for _, differences, facts in results)
    _, documented, undocumented = print_differences([(image, differences) for image, differences, _ in results],
                                                    options.verbose)
    print("compared: " + ", ".join(f"{count} {what}" for what, count in compared.items()))
    print(f"dotnet: {len(results)} images, {compared['managed images']} managed, {agreeing} agree in every fact, "
          f"{documented + undocumented} differences ({documented} documented, {undocumented} undocumented)")
    fixtures.cleanup()
    return 0 if undocumented == 0 and compared["managed images"] else 1


if __name__ == "__main__":
    sys.exit(main())
