# SPDX-License-Identifier: Apache-2.0
"""The loader's structural rules, worked out again from the headers that pefile reads.

vantor's /v names the first rule an image breaks, and vantor-json's `anomalies` every rule
broken. Real images made by linkers are expected to pass; for one that does not, this module redoes
the arithmetic of every rule, in order, from pefile's copy of the headers, so that the harness can
tell a verdict that follows from the image from one that does not. The rules work on the loader's
normalised section table (sizes rounded to the alignments, raw data clamped to the end of the
file), rebuilt here too, in the order of the section table (pefile sorts its list by address).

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


def table_order(pe):
    """pefile's sections in the order of the section table."""
    return sorted(pe.sections, key=lambda section: section.get_file_offset())


def normalised_sections(pe, file_size):
    """[(VirtualAddress, VirtualSize, SizeOfRawData, PointerToRawData)] as the loader uses them."""
    header = pe.OPTIONAL_HEADER
    section_alignment, file_alignment = header.SectionAlignment, header.FileAlignment
    if section_alignment == 0 or file_alignment == 0:
        # Nothing can be rounded: the loader keeps the table as read.
        return [(s.VirtualAddress, s.Misc_VirtualSize, s.SizeOfRawData, s.PointerToRawData) for s in table_order(pe)]
    table = []
    for section in table_order(pe):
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


def broken_rules(pe, file_size):
    """Every rule the image breaks, in order, as (code, message, section number or 0). A section
    that breaks a rule of the section walk is reported once, and the next section is expected
    after it as it lies; headers larger than the image leave no pages for the sections."""
    file_header, header = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    section_alignment, file_alignment = header.SectionAlignment, header.FileAlignment
    if file_header.Machine == 0:
        yield "loader_machine_zero", "File header machine field is zero.", 0
    if file_header.SizeOfOptionalHeader == 0:
        yield "loader_optional_header_size_zero", "Size of optional header is zero.", 0
    if file_header.NumberOfSections > 96:
        yield "loader_too_many_sections", "Number of sections exceeds 96 limit.", 0
    if file_header.Characteristics & 0x0002 == 0:
        yield "loader_not_executable", "Not a valid executable image.", 0
    if pe.DOS_HEADER.e_lfanew & 3:
        yield "loader_pe_offset_not_dword_aligned", "PE offset is not dword aligned.", 0
    if header.SizeOfImage > 0x77000000:
        yield "loader_image_too_large", "Image size is greater than 0x77000000.", 0
    if file_alignment == 0 or section_alignment == 0:
        yield "loader_alignment_zero", "File or Section alignment is zero.", 0
    if section_alignment < file_alignment:
        yield "loader_section_alignment_below_file_alignment", "Section alignment is less than file alignment.", 0
    if file_alignment & 0x1FF and file_alignment != section_alignment:
        yield ("loader_file_alignment_not_512",
               "File alignment is not 512 aligned since file alignment is not equal to section alignment.", 0)
    if file_alignment & ((file_alignment - 1) & MASK32):
        yield "loader_file_alignment_not_power_of_two", "File alignment is not power of 2.", 0
    if header.ImageBase & 0xFFFF:
        yield "loader_image_base_not_64k_aligned", "Image Base is not 64K aligned.", 0

    page_mask = (~(section_alignment - 1) & MASK32) >> PAGE_SHIFT

    def pages(size):
        return (((size + section_alignment - 1) & MASK32) >> PAGE_SHIFT) & page_mask

    header_pages = pages(header.SizeOfHeaders)
    image_pages = ((header.SizeOfImage + PAGE_SIZE - 1) & MASK32) >> PAGE_SHIFT
    if image_pages < header_pages:
        yield "loader_headers_exceed_image", "All head but no body.", 0

    sections = normalised_sections(pe, file_size)
    pages_left = max(image_pages - header_pages, 0)
    expected_address = header.ImageBase + header_pages * PAGE_SIZE  # 64-bit, no wrap
    for number, (address, virtual_size, raw_size, raw_pointer) in enumerate(sections, start=1):
        if raw_pointer + raw_size > file_size:  # full width, no wrap
            yield "loader_section_outside_file", f"Section {number} cannot pass outside of file.", number
        if section_alignment < PAGE_SIZE:
            if address != raw_pointer or raw_size < virtual_size:
                yield ("loader_section_not_as_in_file",
                       f"Section {number} VA not equal to Pointer Raw Data or Size of Raw Data is less "
                       "than section Virtual Size since section alignment is less than 4096.", number)
            continue
        section_pages = pages(virtual_size)
        if header.ImageBase + address != expected_address or virtual_size == 0 or section_pages > pages_left:
            yield "loader_section_not_valid", f"Section {number} not valid.", number
        pages_left -= min(section_pages, pages_left)
        expected_address = header.ImageBase + address + section_pages * PAGE_SIZE

    if section_alignment >= PAGE_SIZE and section_alignment >> PAGE_SHIFT <= pages_left:
        yield "loader_image_larger_than_sections", "Section alignment divided 4096 is less or equal to image pages.", 0

    import_rva = header.DATA_DIRECTORY[1].VirtualAddress if header.NumberOfRvaAndSizes >= 2 else 0
    if import_rva and not any(address <= import_rva < (address + raw_size) & MASK32
                              for address, _, raw_size, _ in sections):
        yield "loader_import_table_outside_sections", "Import table RVA not found in any of the sections.", 0


def first_broken_rule(pe, file_size):
    """The message of the first rule the image breaks, or None when it passes them all."""
    return next((message for _, message, _ in broken_rules(pe, file_size)), None)
