// SPDX-License-Identifier: Apache-2.0
#include "json/directories_json.h"

#include "json/json_values.h"
#include "pe/base_relocations.h"
#include "pe/exception_directory.h"
#include "pe/load_config.h"
#include "pe/published_names.h"
#include "pe/tls_directory.h"

namespace vantor {

namespace {

// The member name of each load configuration field, by LoadConfigField: the published name in
// snake case; Size is the structure's, beside the directory's `size`.
constexpr const char* kLoadConfigMembers[kLoadConfigFieldCount] = {
    "structure_size",
    "time_date_stamp",
    "major_version",
    "minor_version",
    "global_flags_clear",
    "global_flags_set",
    "critical_section_default_timeout",
    "de_commit_free_block_threshold",
    "de_commit_total_free_threshold",
    "lock_prefix_table",
    "maximum_allocation_size",
    "virtual_memory_threshold",
    "process_affinity_mask",
    "process_heap_flags",
    "csd_version",
    "dependent_load_flags",
    "edit_list",
    "security_cookie",
    "se_handler_table",
    "se_handler_count",
    "guard_cf_check_function_pointer",
    "guard_cf_dispatch_function_pointer",
    "guard_cf_function_table",
    "guard_cf_function_count",
    "guard_flags",
    "code_integrity_flags",
    "code_integrity_catalog",
    "code_integrity_catalog_offset",
    "code_integrity_reserved",
    "guard_address_taken_iat_entry_table",
    "guard_address_taken_iat_entry_count",
    "guard_long_jump_target_table",
    "guard_long_jump_target_count",
    "dynamic_value_reloc_table",
    "chpe_metadata_pointer",
    "guard_rf_failure_routine",
    "guard_rf_failure_routine_function_pointer",
    "dynamic_value_reloc_table_offset",
    "dynamic_value_reloc_table_section",
    "reserved2",
    "guard_rf_verify_stack_pointer_function_pointer",
    "hot_patch_table_offset",
    "reserved3",
    "enclave_configuration_pointer",
    "volatile_metadata_pointer",
    "guard_eh_continuation_table",
    "guard_eh_continuation_count",
    "guard_xfg_check_function_pointer",
    "guard_xfg_dispatch_function_pointer",
    "guard_xfg_table_dispatch_function_pointer",
    "cast_guard_os_determined_failure_mode",
    "guard_memcpy_function_pointer",
};

// Where a directory lies: its data directory entry and the file offset of its RVA; or, when the
// reader failed, why.
bool WriteLocationOrError(ObjectWriter& member, bool read, const DirectoryPart& part) {
    // On failure only `error` and `code` are written, and the false result makes every caller
    // return at once, so a failed group has no location members.
    if (!read) {
        member.Error(part.errorCode, part.error);
        return false;
    }
    // These three members come from the DirectoryPart that the reader filled, written before any
    // of the group's own facts.
    member.Member("rva", part.rva);
    member.Member("size", part.size);
    member.Member("file_offset", part.fileOffset);
    return true;
}

// Why a walk that read part of its directory stopped, after what it read.
void WriteStop(ObjectWriter& member, const DirectoryPart& part) {
    // An empty error means the walk reached the end of its directory, and nothing is written.
    // Otherwise the stop reason follows whatever counts were written before it.
    if (!part.error.empty()) member.Error(part.errorCode, part.error);
}

Json CallbackJson(const TlsCallback& callback) {
    // Every callback shows its virtual address as hex text. `rva` and `file_offset` are added only
    // when `hasRva` is set.
    Json object = {{"virtual_address", HexText(callback.virtualAddress)}};
    if (callback.hasRva) {
        object["rva"] = callback.rva;
        object["file_offset"] = callback.fileOffset;
    }
    return object;
}

}  // namespace

void WriteTls(const PeFile& pe, ObjectWriter& member) {
    TlsDirectory tls;
    // ReadTlsDirectory runs as an argument, so `tls` is filled before WriteLocationOrError reads
    // its location or error.
    if (!WriteLocationOrError(member, ReadTlsDirectory(pe, tls), tls)) return;
    member.Member("start_address_of_raw_data", HexText(tls.startAddressOfRawData));
    member.Member("end_address_of_raw_data", HexText(tls.endAddressOfRawData));
    member.Member("address_of_index", HexText(tls.addressOfIndex));
    member.Member("address_of_callbacks", HexText(tls.addressOfCallBacks));
    member.Member("size_of_zero_fill", tls.sizeOfZeroFill);
    member.Member("characteristics", tls.characteristics);
    member.Array("callbacks", tls.callbacks, CallbackJson);
    // `cut` appears only when the reader set it.
    if (!tls.cut.empty()) member.Member("cut", tls.cut);
}

void WriteLoadConfig(const PeFile& pe, ObjectWriter& member) {
    LoadConfig config;
    if (!WriteLocationOrError(member, ReadLoadConfig(pe, config), config)) return;
    for (const LoadConfigValue& field : config.fields) {
        // The table is indexed by the field's enumerator, so kLoadConfigMembers must list its
        // kLoadConfigFieldCount names in LoadConfigField order. Only the fields held in
        // `config.fields` are written, in the order they are held.
        const char* name = kLoadConfigMembers[static_cast<size_t>(field.field)];
        // A pointer-sized field is a string in both kinds of image, so that a member has one type.
        if (IsPointerSized(field.field)) {
            member.Member(name, HexText(field.value));
        } else {
            member.Member(name, field.value);
        }
        // The guard flags field also gets its flag names, taken from the low 32 bits of its value.
        if (field.field == LoadConfigField::kGuardFlags) {
            member.Member("guard_flag_names", Names(GuardFlagNames(static_cast<uint32_t>(field.value))));
        }
    }
    if (!config.cut.empty()) member.Member("cut", config.cut);
}

void WriteRelocations(const PeFile& pe, ObjectWriter& member) {
    BaseRelocations relocations;
    if (!WriteLocationOrError(member, ReadBaseRelocations(pe, relocations), relocations)) return;
    member.Member("number_of_blocks", relocations.blockCount);
    member.Member("number_of_entries", relocations.entryCount);
    // Only types with a nonzero count are listed, in ascending type order. For example, counts of
    // 0 for type 0 and 5 for type 3 give one entry, {type 3, count 5}, with its name added through
    // AddName.
    Json byType = Json::array();
    for (uint32_t type = 0; type < kRelocationTypes; ++type) {
        if (relocations.entriesByType[type] == 0) continue;
        Json entry = {{"type", type}};
        AddName(entry, "name", RelocationTypeName(type));
        entry["count"] = relocations.entriesByType[type];
        byType.push_back(std::move(entry));
    }
    member.Member("entries_by_type", byType);
    // `pages` comes after the per-type list. A stop reason from WriteStop follows it.
    member.Member("pages", relocations.pageCount);
    WriteStop(member, relocations);
}

void WriteExceptions(const PeFile& pe, ObjectWriter& member) {
    ExceptionDirectory exceptions;
    if (!WriteLocationOrError(member, ReadExceptionDirectory(pe, exceptions), exceptions)) return;
    member.Member("number_of_functions", exceptions.functionCount);
    member.Member("sorted", exceptions.sorted);
    member.Member("inside_image", exceptions.insideImage);
    member.Member("unwind_versions", exceptions.unwindVersions);
    // `unwind_info_outside_file` is omitted when its count is zero.
    if (exceptions.unwindInfoOutsideFile != 0) member.Member("unwind_info_outside_file", exceptions.unwindInfoOutsideFile);
    if (!exceptions.cut.empty()) member.Member("cut", exceptions.cut);
    WriteStop(member, exceptions);
}

}  // namespace vantor
