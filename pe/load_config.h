// SPDX-License-Identifier: Apache-2.0
// The load configuration (data directory 10): the structure that the loader reads for the
// security cookie, the safe exception handlers of x86 images, Control Flow Guard and the later
// mitigations. It grew with each Windows release, and its first field, Size, says which of its
// fields an image carries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/directory_part.h"
#include "pe/pe_file.h"

namespace vantor {

// Every field the structure has had, in the order of PE32+; PE32 stores ProcessHeapFlags before
// ProcessAffinityMask. The fields marked "pointer-sized" are 4 bytes in PE32 and 8 in PE32+.
enum class LoadConfigField {
    kSize,
    kTimeDateStamp,
    kMajorVersion,
    kMinorVersion,
    kGlobalFlagsClear,
    kGlobalFlagsSet,
    kCriticalSectionDefaultTimeout,
    kDeCommitFreeBlockThreshold,  // pointer-sized, as every field down to ProcessAffinityMask
    kDeCommitTotalFreeThreshold,
    kLockPrefixTable,
    kMaximumAllocationSize,
    kVirtualMemoryThreshold,
    kProcessAffinityMask,
    kProcessHeapFlags,
    kCsdVersion,
    kDependentLoadFlags,  // Reserved1 in older headers
    kEditList,            // pointer-sized, as every field down to GuardCFFunctionCount
    kSecurityCookie,
    kSeHandlerTable,
    kSeHandlerCount,
    kGuardCfCheckFunctionPointer,
    kGuardCfDispatchFunctionPointer,
    kGuardCfFunctionTable,
    kGuardCfFunctionCount,
    kGuardFlags,
    kCodeIntegrityFlags,  // the four fields of IMAGE_LOAD_CONFIG_CODE_INTEGRITY
    kCodeIntegrityCatalog,
    kCodeIntegrityCatalogOffset,
    kCodeIntegrityReserved,
    kGuardAddressTakenIatEntryTable,  // pointer-sized, as every field down to the next
    kGuardAddressTakenIatEntryCount,
    kGuardLongJumpTargetTable,
    kGuardLongJumpTargetCount,
    kDynamicValueRelocTable,
    kChpeMetadataPointer,
    kGuardRfFailureRoutine,
    kGuardRfFailureRoutineFunctionPointer,
    kDynamicValueRelocTableOffset,
    kDynamicValueRelocTableSection,
    kReserved2,
    kGuardRfVerifyStackPointerFunctionPointer,  // pointer-sized
    kHotPatchTableOffset,
    kReserved3,
    kEnclaveConfigurationPointer,  // pointer-sized, as every field after it
    kVolatileMetadataPointer,
    kGuardEhContinuationTable,
    kGuardEhContinuationCount,
    kGuardXfgCheckFunctionPointer,
    kGuardXfgDispatchFunctionPointer,
    kGuardXfgTableDispatchFunctionPointer,
    kCastGuardOsDeterminedFailureMode,
    kGuardMemcpyFunctionPointer,
};
constexpr size_t kLoadConfigFieldCount = static_cast<size_t>(LoadConfigField::kGuardMemcpyFunctionPointer) + 1;

// The field's published name ("GuardCFFunctionTable"); whether it is pointer-sized.
const char* LoadConfigFieldName(LoadConfigField field);
bool IsPointerSized(LoadConfigField field);

// One field that the image carries, with its value (a 2- or 4-byte field widened).
struct LoadConfigValue {
    LoadConfigField field;
    uint32_t offset;  // from the structure's start
    uint32_t width;   // 2, 4 or 8 bytes
    uint64_t value;
};

struct LoadConfig : DirectoryPart {
    uint32_t structureSize = 0;  // the structure's own Size field
    // The fields that lie wholly inside the bytes the structure claims (see ReadLoadConfig), in
    // the structure's order; Size itself first.
    std::vector<LoadConfigValue> fields;
    std::string cut;  // set when the directory or the file ends before Size does: says which

    // The value of a field the image carries, or none.
    std::optional<uint64_t> Value(LoadConfigField field) const;
};

// The structure's fields as the loader reads them: up to its own Size and never past the
// directory's end nor the file's. The one exception is the directory size of 64 that the format
// asks of x86 images for Windows XP and earlier, where it is a version mark rather than a bound
// (the safe exception handler table lies past it, and linkers still write it): for a PE32 image
// with that directory size, Size alone bounds the fields. Fields past the newest ones known are ignored.
// False, with the error set, when the image has no load configuration or the file does not hold
// its Size field.
bool ReadLoadConfig(const PeFile& pe, LoadConfig& config);

}  // namespace vantor
