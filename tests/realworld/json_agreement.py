# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's objects against vantor's four text reports on the same image.

vantor-json runs once over every image (file names on standard input). Each line is read by a
strict parser: valid UTF-8, one object, no repeated member name, no lone surrogate. Each object
must then state exactly what the text reports state: the verdict and the first rule broken (/v),
the entry point's file offset (/f), the export summary and records (/e), the import summary and
DLLs with their functions (/i), or the same failure text. Names are compared as the text reports
give them, read as Latin-1: vantor-json writes each byte as the code point of the same number.
"""
import json

import reports


class InvalidJson(ValueError):
    """A line of vantor-json's output that is not strict JSON, or not an object."""


def _unique_members(pairs):
    names = [name for name, _ in pairs]
    if len(names) != len(set(names)):
        raise InvalidJson(f"repeated member name among {names}")
    return dict(pairs)


def _reject_constant(name):
    raise InvalidJson(f"{name} is not JSON")


def _check_strings(value):
    if isinstance(value, str):
        value.encode("utf-8")  # a lone surrogate does not encode
    elif isinstance(value, dict):
        for member in value.values():
            _check_strings(member)
    elif isinstance(value, list):
        for element in value:
            _check_strings(element)


def parse_lines(stdout):
    """The objects of vantor-json's output (bytes), in order."""
    if stdout and not stdout.endswith(b"\n"):
        raise InvalidJson("the output does not end with a line break")
    objects = []
    for number, line in enumerate(stdout.split(b"\n")[:-1], start=1):
        try:
            value = json.loads(line.decode("utf-8"), object_pairs_hook=_unique_members,
                               parse_constant=_reject_constant)
            _check_strings(value)
        except (ValueError, UnicodeError) as error:
            raise InvalidJson(f"line {number}: {error}") from error
        if not isinstance(value, dict):
            raise InvalidJson(f"line {number} is not an object")
        objects.append(value)
    return objects


def _compare(differences, label, json_value, report_value):
    if json_value != report_value:
        differences.append(f"{label}: vantor-json {json_value!r}, vantor {report_value!r}")


# The codes beside vantor-json's errors (doc/vantor-json.md, "Errors"); vantor's reports carry none.
ERROR_CODES = {"absent", "malformed", "outside_file", "limit", "unreadable", "out_of_memory", "unsupported"}


def _without_code(member, differences, label):
    """The member without the code of its error, which must be one of ERROR_CODES."""
    if not isinstance(member, dict) or "error" not in member:
        return member
    if member.get("code") not in ERROR_CODES:
        differences.append(f"{label}: vantor-json's error has no known code: {member.get('code')!r}")
    return {name: value for name, value in member.items() if name != "code"}


def _failure_or(member, report, differences, label):
    """True when the report failed: then the member must hold the same error text and its code alone."""
    if isinstance(report, str):
        _compare(differences, label + " error", _without_code(member, differences, label), {"error": report})
        return True
    if "error" in member:
        differences.append(f"{label}: vantor-json fails with {member['error']!r}, vantor answers")
        return True
    return False


def _export_record(record):
    forwarder = record.get("forwarder")
    return (record["ordinal"], record["rva"], record["file_offset"], record.get("name", ""),
            None if forwarder is None else forwarder["dll"] + "." + forwarder["function"])


def _import_function(function):
    if "ordinal" in function:
        return ("ordinal", function["ordinal"])
    return ("name", function["name"], function["hint"])


def compare(obj, runs):
    """The differences between one object and the four runs of vantor ({letter: (stdout, status)})."""
    differences = []
    stdout, status = runs["f"]
    if status != 0:
        _compare(differences, "load error", obj.get("error"), reports.failure_text(reports.body(stdout)))
        return differences
    if "error" in obj:
        return [f"vantor-json fails to load with {obj['error']!r}, vantor loads the image"]

    validation = reports.parse_validation(*runs["v"])
    expected = {"valid": True} if validation is None else {"valid": False, "error": validation}
    _compare(differences, "validation", _without_code(obj["validation"], differences, "validation"), expected)

    _compare(differences, "entry point file offset", obj["entry_point"]["file_offset"],
             reports.parse_entry_point(*runs["f"]))

    exports = reports.parse_exports(*runs["e"])
    member = obj["exports"]
    if not _failure_or(member, exports, differences, "exports"):
        summary = (member["size"], member["number_of_functions"], member["number_of_names"], member["rva"],
                   member["file_offset"])
        _compare(differences, "export summary", summary,
                 (exports.size, exports.functions, exports.names, exports.rva, exports.file_offset))
        records = [_export_record(record) for record in member["functions"]]
        _compare(differences, "number of exports", len(records), len(exports.records))
        for ours, theirs in zip(records, exports.records):
            _compare(differences, f"export ordinal {theirs[0]}", ours, theirs)

    imports = reports.parse_imports(*runs["i"])
    member = obj["imports"]
    if not _failure_or(member, imports, differences, "imports"):
        _compare(differences, "import summary", (member["size"], member["rva"], member["file_offset"]),
                 (imports.size, imports.rva, imports.file_offset))
        dlls = [(dll["name"], [_import_function(f) for f in dll["functions"]]) for dll in member["dlls"]]
        _compare(differences, "number of DLLs", len(dlls), len(imports.dlls))
        for index, (ours, theirs) in enumerate(zip(dlls, imports.dlls), start=1):
            _compare(differences, f"DLL {index}", ours, theirs)
    return differences
