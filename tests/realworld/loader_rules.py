# SPDX-License-Identifier: Apache-2.0
"""The loader's structural rules, worked out again from the headers that pefile reads.

vantor's /v names the first rule an image breaks. Real images made by linkers are expected to
pass; for one that does not, this module redoes the arithmetic of every rule, in order, from
pefile's copy of the headers, so that the harness can tell a verdict that follows from the image
from one that does not. The rules work on the loader's normalised section table (sizes rounded to
the alignments, raw data clamped to the end of the file), rebuilt here too.

All header arithmetic is unsigned 32-bit and wraps, except where a comment says otherwise.
"""

MASK32 = 0xFFFFFFFF
PAGE_SHIFT = 12
PAGE_SIZE = 1 << PAGE_SHIFT


def align_up(value, alignment):
    if value & (alignment - 1) == 0:
        return value
    return ((value // alignment + 1) * alignment) & MASK32


def align_down(value, alignment):
    if value & (alignment - 1) == 0:
        return value
    return (value // alignment) * alignment


def normalised_sections(pe, file_size):
    """[(VirtualAddress, VirtualSize, SizeOfRawData, PointerToRawData)] as the loader uses them."""
    header = pe.OPTIONAL_HEADER
    section_alignment, file_alignment = header.SectionAlignment, header.FileAlignment
    table = []
    for section in pe.sections:
        address = section.VirtualAddress
        virtual_size, raw_size, raw_pointer = section.Misc_VirtualSize, section.SizeOfRawData, section.PointerToRawData
        if virtual_size == 0:
            if raw_size == 0:
                table.append((address, virtual_size, raw_size, raw_pointer))
                continue
            virtual_size = raw_size
        if raw_size == 0:
            raw_pointer = 0
        if section_alignment >= PAGE_SIZE:
            virtual_size = align_up(virtual_size, section_alignment)
            raw_size_rounded = raw_size & (file_alignment - 1) != 0
            raw_size = min(align_up(raw_size, file_alignment), virtual_size)
            raw_pointer = align_down(raw_pointer, file_alignment)
            if section.Misc_VirtualSize == 0 or raw_size_rounded:
                if (raw_pointer + raw_size) & MASK32 > file_size:
                    raw_size = file_size - raw_pointer if raw_pointer < file_size else 0
        table.append((address, virtual_size, raw_size, raw_pointer))
    return table


def first_broken_rule(pe, file_size):
    """The message of the first rule the image breaks, or None when it passes them all."""
    file_header, header = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    section_alignment, file_alignment = header.SectionAlignment, header.FileAlignment
    if file_header.Machine == 0:
        return "File header machine field is zero."
    if file_header.SizeOfOptionalHeader == 0:
        return "Size of optional header is zero."
    if file_header.NumberOfSections > 96:
        return "Number of sections exceeds 96 limit."
    if file_header.Characteristics & 0x0002 == 0:
        return "Not a valid executable image."
    if pe.DOS_HEADER.e_lfanew & 3:
        return "PE offset is not dword aligned."
    if header.SizeOfImage > 0x77000000:
        return "Image size is greater than 0x77000000."
    if file_alignment == 0 or section_alignment == 0:
        return "File or Section alignment is zero."
    if section_alignment < file_alignment:
        return "Section alignment is less than file alignment."
    if file_alignment & 0x1FF and file_alignment != section_alignment:
        return "File alignment is not 512 aligned since file alignment is not equal to section alignment."
    if file_alignment & (file_alignment - 1):
        return "File alignment is not power of 2."
    if header.ImageBase & 0xFFFF:
        return "Image Base is not 64K aligned."

    page_mask = (~(section_alignment - 1) & MASK32) >> PAGE_SHIFT

    def pages(size):
        return (((size + section_alignment - 1) & MASK32) >> PAGE_SHIFT) & page_mask

    header_pages = pages(header.SizeOfHeaders)
    image_pages = ((header.SizeOfImage + PAGE_SIZE - 1) & MASK32) >> PAGE_SHIFT
    if image_pages < header_pages:
        return "All head but no body."

    sections = normalised_sections(pe, file_size)
    pages_left = image_pages - header_pages
    expected_address = header.ImageBase + header_pages * PAGE_SIZE  # 64-bit, no wrap
    for number, (address, virtual_size, raw_size, raw_pointer) in enumerate(sections, start=1):
        if raw_pointer + raw_size > file_size:  # full width, no wrap
            return f"Section {number} cannot pass outside of file."
        if section_alignment < PAGE_SIZE:
            if address != raw_pointer or raw_size < virtual_size:
                return (f"Section {number} VA not equal to Pointer Raw Data or Size of Raw Data is less "
                        "than section Virtual Size since section alignment is less than 4096.")
            continue
        section_pages = pages(virtual_size)
        if header.ImageBase + address != expected_address or virtual_size == 0 or section_pages > pages_left:
            return f"Section {number} not valid."
        pages_left -= section_pages
        expected_address += section_pages * PAGE_SIZE

    if section_alignment >= PAGE_SIZE and section_alignment >> PAGE_SHIFT <= pages_left:
        return "Section alignment divided 4096 is less or equal to image pages."

    import_rva = header.DATA_DIRECTORY[1].VirtualAddress if header.NumberOfRvaAndSizes >= 2 else 0
    if import_rva and not any(address <= import_rva < (address + raw_size) & MASK32
                              for address, _, raw_size, _ in sections):
        return "Import table RVA not found in any of the sections."
    return None
