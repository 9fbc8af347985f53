# SPDX-License-Identifier: Apache-2.0
"""Reads vantor's reports back into values.

Every run prints the banner, then one report. Each report line begins with its own newline and a
successful report ends with one closing newline; names are padded with blanks to a minimum width,
never cut, so a name is everything up to the padding that comes before the next label.
"""
import re

BANNER = re.compile(r"\nVantor v1\.12 - [^\n]*\n")
USAGE_START = "\nUsage: "

# Failure texts of a successful load that mean "this image has no such directory".
NO_EXPORTS = (
    "File has no export directory",
    "NumberOfRvaAndSizes is less than 1. There is no export table",
)
NO_IMPORTS = (
    "File has no import table",
    "NumberOfRvaAndSizes is less than 2. There is no import table",
)

ENTRY_POINT = re.compile(r"\nFile offset of entry point: (-?\d+)\n")
VALID = "\nFile is valid PE file\n"
NOT_VALID = re.compile(r"\nFile is not valid PE file\. Error: ([^\n]*)")
FAILURE_LINE = re.compile(r"\n([^\n]*)\n")

EXPORT_SUMMARY = (
    re.compile(r"Export Size    : (-?\d+)"),
    re.compile(r"Number of Func : (-?\d+)"),
    re.compile(r"Number of Names: (-?\d+)"),
    re.compile(r"Virtual Address: (-?\d+)"),
    re.compile(r"File Offset    : (-?\d+)"),
)
EXPORT_LINE = re.compile(
    r"Function Name: (.*?) *  Ordinal: (-?\d+) *  Entry RVA: (-?\d+) *  Entry File Offset: (-?\d+) *"
    r"(?:  --> Forwarder: (.*))?"
)
IMPORT_SUMMARY = (
    re.compile(r"Size: (-?\d+)"),
    re.compile(r"RVA : (-?\d+)"),
    re.compile(r"FileOffset : (-?\d+)"),
)
IMPORT_DLL = re.compile(r"\[DLL Name: (.*?) *\]")
IMPORT_BY_ORDINAL = re.compile(r"Imported by ordinal: (-?\d+) *")
IMPORT_BY_NAME = re.compile(r"Imported by function name: (.*?) *  Index: (-?\d+) *")


class ReportError(Exception):
    """The output does not have the shape of the report the command prints."""


class Unavailable(Exception):
    """The tool answered with its usage text: this build has no such command."""


def u32(text):
    """A number printed as a signed 32-bit value, back to the field's unsigned value."""
    return int(text) & 0xFFFFFFFF


def body(stdout):
    match = BANNER.match(stdout)
    if not match:
        raise ReportError("the output does not begin with the banner")
    return stdout[match.end():]


def report_lines(text):
    """The lines of a successful report: each begins with a newline, the last is followed by one."""
    if not text.startswith("\n") or not text.endswith("\n"):
        raise ReportError("a successful report begins and ends with a newline")
    return text[1:-1].split("\n")


def failure_text(text):
    match = FAILURE_LINE.fullmatch(text)
    if not match:
        raise ReportError("a failure is one line of text between newlines")
    return match.group(1)


def fullmatch(pattern, line):
    match = pattern.fullmatch(line)
    if not match:
        raise ReportError(f"unexpected line {line!r}")
    return match


def check_available(text, status):
    if status == 1 and text.startswith(USAGE_START):
        raise Unavailable()


def parse_entry_point(stdout, status):
    text = body(stdout)
    match = ENTRY_POINT.fullmatch(text)
    if status != 0 or not match:
        raise ReportError(f"exit status {status} with {text!r}")
    return u32(match.group(1))


def parse_validation(stdout, status):
    """None for a valid image, else the message of the rule that failed."""
    text = body(stdout)
    if status == 0 and text == VALID:
        return None
    match = NOT_VALID.fullmatch(text)
    if status == 1 and match:
        return match.group(1)
    raise ReportError(f"exit status {status} with {text!r}")


class Exports:
    """The export report: the summary and one record per line, in the order printed."""

    def __init__(self, summary, records):
        self.size, self.functions, self.names, self.rva, self.file_offset = summary
        self.records = records  # (ordinal, rva, file offset, name, forwarder or None)


def directory_report(stdout, status, summary_lines):
    """The failure text, or the summary's numbers and the lines after them."""
    text = body(stdout)
    check_available(text, status)
    if status == 1:
        return failure_text(text), None
    if status != 0:
        raise ReportError(f"exit status {status}")
    lines = report_lines(text)
    if len(lines) < len(summary_lines):
        raise ReportError("the summary is incomplete")
    summary = [u32(fullmatch(pattern, line).group(1)) for pattern, line in zip(summary_lines, lines)]
    return summary, lines[len(summary_lines):]


def parse_exports(stdout, status):
    """An Exports, or the failure text."""
    summary, lines = directory_report(stdout, status, EXPORT_SUMMARY)
    if lines is None:
        return summary
    records = []
    for line in lines:
        name, ordinal, rva, offset, forwarder = fullmatch(EXPORT_LINE, line).groups()
        records.append((u32(ordinal), u32(rva), u32(offset), name, forwarder))
    return Exports(summary, records)


class Imports:
    """The import report: the summary and the DLLs in order, each with its functions in order.

    A function is ("name", name, hint) or ("ordinal", ordinal).
    """

    def __init__(self, summary, dlls):
        self.size, self.rva, self.file_offset = summary
        self.dlls = dlls  # [(dll name, [function, ...]), ...]


def parse_imports(stdout, status):
    """An Imports, or the failure text."""
    summary, rest = directory_report(stdout, status, IMPORT_SUMMARY)
    if rest is None:
        return summary
    dlls = []
    for index, line in enumerate(rest):
        # A DLL's line follows an empty line: "\n\n[DLL Name: ...]".
        if line == "":
            if index + 1 >= len(rest):
                raise ReportError("an empty line without a DLL after it")
            continue
        if index > 0 and rest[index - 1] == "":
            dlls.append((fullmatch(IMPORT_DLL, line).group(1), []))
            continue
        if not dlls:
            raise ReportError(f"a function before any DLL: {line!r}")
        by_ordinal = IMPORT_BY_ORDINAL.fullmatch(line)
        if by_ordinal:
            dlls[-1][1].append(("ordinal", u32(by_ordinal.group(1))))
        else:
            name, hint = fullmatch(IMPORT_BY_NAME, line).groups()
            dlls[-1][1].append(("name", name, u32(hint)))
    return Imports(summary, dlls)
