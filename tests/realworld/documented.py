"""The documented differences between vantor's rules and pefile's, one named rule each.

A difference found by the comparison is documented only when a rule here says exactly when it
applies and the difference meets that condition; everything else is an undocumented difference.
tests/realworld/README.md explains each rule and names an image that shows it.
"""
import re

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


def forwarder_first_two_tokens(difference, pe):
    """A forwarder string with more than one dot ("krnl386.exe16.VxDCall0"): vantor splits it
    with strtok at "." and shows the first two tokens only; pefile shows the whole string."""
    if difference.kind != "export forwarder" or difference.theirs is None:
        return False
    tokens = strtok(difference.theirs, ".")
    return len(tokens) > 2 and difference.ours == tokens[0] + "." + tokens[1]


RULES = {
    "efi-file-layout": efi_file_layout,
    "forwarder-first-two-tokens": forwarder_first_two_tokens,
}


def documenting_rule(difference, pe):
    """The name of the rule that documents this difference, or None."""
    for name, applies in RULES.items():
        if applies(difference, pe):
            return name
    return None
