# SPDX-License-Identifier: Apache-2.0
"""The documented differences between vantor's rules and pefile's, one named rule each.

A difference found by the comparison is documented only when a rule here says exactly when it
applies and the difference meets that condition; everything else is an undocumented difference.
tests/realworld/README.md explains each rule and names an image that shows it.
"""
import re

# vantor's record fields hold 144 bytes for a function name and 128 for a DLL name, each with
# its terminating zero.
NAME_WIDTH = 143
DLL_NAME_WIDTH = 127
EFI_SUBSYSTEMS = range(10, 14)  # EFI application, boot service driver, runtime driver, ROM
FILE_LAYOUT_RULE = re.compile(
    r"Section \d+ VA not equal to Pointer Raw Data or Size of Raw Data is less than section "
    r"Virtual Size since section alignment is less than 4096\.")


def strtok(text, delimiters):
    """The tokens that C's strtok gives: runs of delimiters separate, leading ones are skipped."""
    return [token for token in re.split("[" + re.escape(delimiters) + "]", text) if token]


def efi_file_layout(difference, pe):
    """An EFI image laid out in the file at offsets unlike its addresses, with a section alignment
    below one page: the loader's rule for such alignments wants every section at the file offset
    equal to its address."""
    return (difference.kind == "not valid"
            and FILE_LAYOUT_RULE.fullmatch(difference.ours)
            and pe.OPTIONAL_HEADER.Subsystem in EFI_SUBSYSTEMS
            and pe.OPTIONAL_HEADER.SectionAlignment < 4096)


SECTION_RULE = re.compile(r"Section (\d+) not valid\.")
PAGE = 4096


def efi_section_gap(difference, pe):
    """An EFI image whose sections leave a gap in the address space: section N starts past the page
    where the one before it (or the headers) ends. The loader wants them to follow each other
    without one; EFI firmware loads such images (shim's, made by objcopy from ELF files)."""
    match = SECTION_RULE.fullmatch(difference.ours or "") if difference.kind == "not valid" else None
    if not match or pe.OPTIONAL_HEADER.Subsystem not in EFI_SUBSYSTEMS or pe.OPTIONAL_HEADER.SectionAlignment < PAGE:
        return False
    number = int(match.group(1))
    if number > len(pe.sections):
        return False
    pages = lambda size: (size + PAGE - 1) // PAGE * PAGE
    previous = pe.sections[number - 2] if number > 1 else None
    end = previous.VirtualAddress + pages(previous.Misc_VirtualSize) if previous else pages(pe.OPTIONAL_HEADER.SizeOfHeaders)
    return pe.sections[number - 1].VirtualAddress > end


def forwarder_parts(difference):
    """The tokens of pefile's forwarder string, or None when this is no forwarder difference."""
    if difference.kind != "export forwarder" or difference.theirs is None or difference.ours is None:
        return None
    return strtok(difference.theirs, ".")


def forwarder_first_two_tokens(difference, pe):
    """A forwarder string with more than one dot ("krnl386.exe16.VxDCall0"): vantor splits it
    with strtok at "." and shows the first two tokens only; pefile shows the whole string."""
    tokens = forwarder_parts(difference)
    return (tokens is not None and len(tokens) > 2
            and len(tokens[0]) <= DLL_NAME_WIDTH and len(tokens[1]) <= NAME_WIDTH
            and difference.ours == tokens[0] + "." + tokens[1])


def name_field_width(difference, pe):
    """A name longer than vantor's record field: an exported name or a forwarder's function part
    of more than 143 characters, a forwarder's DLL part of more than 127. vantor shows the first
    143 (127) characters; pefile the whole name."""
    if difference.kind == "export name":
        return len(difference.theirs) > NAME_WIDTH and difference.ours == difference.theirs[:NAME_WIDTH]
    tokens = forwarder_parts(difference)
    if tokens is None or len(tokens) != 2 or difference.theirs != tokens[0] + "." + tokens[1]:
        return False
    dll, function = tokens
    return ((len(dll) > DLL_NAME_WIDTH or len(function) > NAME_WIDTH)
            and difference.ours == dll[:DLL_NAME_WIDTH] + "." + function[:NAME_WIDTH])


RULES = {
    "efi-file-layout": efi_file_layout,
    "efi-section-gap": efi_section_gap,
    "forwarder-first-two-tokens": forwarder_first_two_tokens,
    "name-field-width": name_field_width,
}


def documenting_rule(difference, pe):
    """The name of the rule that documents this difference, or None."""
    for name, applies in RULES.items():
        if applies(difference, pe):
            return name
    return None
