// SPDX-License-Identifier: Apache-2.0
// The structure comes in with one positioned read of at most its newest known size; its fields
// are then found through one table of names and widths, for both kinds of image.
#include "pe/load_config.h"

#include <algorithm>

#include "pe/byte_view.h"
#include "pe/message_text.h"

namespace vantor {

namespace {

// The messages are formatted with MessageText, and each one takes the numbers that ReadLoadConfig
// passes, in the order of its specifiers.
constexpr char kNoDirectory[] = "File has no load configuration";
constexpr char kDirectoryTooSmall[] = "The load configuration directory's size %u cannot hold the structure's Size field";
constexpr char kNotInFile[] = "Load configuration at file offset 0x%X passes the end of the file";
constexpr char kUnreadable[] = "Load configuration at file offset 0x%X cannot be read";
constexpr char kSizePassesDirectory[] = "The structure's Size %u passes the directory's %u bytes; the fields past the directory are left out";
// The first number is how many bytes of the structure the file holds, and the second is what Size
// claims.
constexpr char kSizePassesFile[] = "The file ends %u bytes into the structure, before its Size of %u; the fields past the end are left out";

// The directory size that the format asks of x86 images for Windows XP and earlier.
constexpr uint32_t kLegacyX86DirectorySize = 64;

// A width of 0 marks a field whose width follows the image: 4 bytes in PE32 and 8 in PE32+.
// ReadLoadConfig picks the width through IsPointerSized.
constexpr uint32_t kPointerSized = 0;
struct FieldLayout {
    const char* name;
    uint32_t width;  // kPointerSized: the image's pointer size
};

// By LoadConfigField, in the order of PE32+.
constexpr FieldLayout kFields[kLoadConfigFieldCount] = {
    {"Size", 4},
    {"TimeDateStamp", 4},
    {"MajorVersion", 2},
    {"MinorVersion", 2},
    {"GlobalFlagsClear", 4},
    {"GlobalFlagsSet", 4},
    {"CriticalSectionDefaultTimeout", 4},
    {"DeCommitFreeBlockThreshold", kPointerSized},
    {"DeCommitTotalFreeThreshold", kPointerSized},
    {"LockPrefixTable", kPointerSized},
    {"MaximumAllocationSize", kPointerSized},
    {"VirtualMemoryThreshold", kPointerSized},
    {"ProcessAffinityMask", kPointerSized},
    {"ProcessHeapFlags", 4},
    {"CSDVersion", 2},
    {"DependentLoadFlags", 2},
    {"EditList", kPointerSized},
    {"SecurityCookie", kPointerSized},
    {"SEHandlerTable", kPointerSized},
    {"SEHandlerCount", kPointerSized},
    {"GuardCFCheckFunctionPointer", kPointerSized},
    {"GuardCFDispatchFunctionPointer", kPointerSized},
    {"GuardCFFunctionTable", kPointerSized},
    {"GuardCFFunctionCount", kPointerSized},
    {"GuardFlags", 4},
    {"CodeIntegrityFlags", 2},
    {"CodeIntegrityCatalog", 2},
    {"CodeIntegrityCatalogOffset", 4},
    {"CodeIntegrityReserved", 4},
    {"GuardAddressTakenIatEntryTable", kPointerSized},
    {"GuardAddressTakenIatEntryCount", kPointerSized},
    {"GuardLongJumpTargetTable", kPointerSized},
    {"GuardLongJumpTargetCount", kPointerSized},
    {"DynamicValueRelocTable", kPointerSized},
    {"CHPEMetadataPointer", kPointerSized},
    {"GuardRFFailureRoutine", kPointerSized},
    {"GuardRFFailureRoutineFunctionPointer", kPointerSized},
    {"DynamicValueRelocTableOffset", 4},
    {"DynamicValueRelocTableSection", 2},
    {"Reserved2", 2},
    {"GuardRFVerifyStackPointerFunctionPointer", kPointerSized},
    {"HotPatchTableOffset", 4},
    {"Reserved3", 4},
    {"EnclaveConfigurationPointer", kPointerSized},
    {"VolatileMetadataPointer", kPointerSized},
    {"GuardEHContinuationTable", kPointerSized},
    {"GuardEHContinuationCount", kPointerSized},
    {"GuardXFGCheckFunctionPointer", kPointerSized},
    {"GuardXFGDispatchFunctionPointer", kPointerSized},
    {"GuardXFGTableDispatchFunctionPointer", kPointerSized},
    {"CastGuardOsDeterminedFailureMode", kPointerSized},
    {"GuardMemcpyFunctionPointer", kPointerSized},
};

// The newest structure of each kind holds every field above: 192 bytes in PE32, 320 in PE32+.
constexpr uint32_t kNewestSize32 = 192;
constexpr uint32_t kNewestSize64 = 320;
// Adds up the table's widths, counting each pointer-sized field as pointerSize. Through the
// static_assert, any change to kFields that alters either sum stops the build until the two
// constants agree.
constexpr uint32_t NewestSize(uint32_t pointerSize) {
    uint32_t size = 0;
    for (const FieldLayout& field : kFields) size += field.width == kPointerSized ? pointerSize : field.width;
    return size;
}
static_assert(NewestSize(4) == kNewestSize32 && NewestSize(8) == kNewestSize64, "the field table holds every field");

// The field at a position of the structure of the image's kind.
LoadConfigField FieldAt(size_t position, bool pe32Plus) {
    // Positions follow the PE32+ order of kFields. For PE32, positions 12 and 13 are swapped, so
    // 12 yields ProcessHeapFlags and 13 ProcessAffinityMask. Every other position maps to itself.
    const auto field = static_cast<LoadConfigField>(position);
    if (pe32Plus) return field;
    if (field == LoadConfigField::kProcessAffinityMask) return LoadConfigField::kProcessHeapFlags;
    if (field == LoadConfigField::kProcessHeapFlags) return LoadConfigField::kProcessAffinityMask;
    return field;
}

}  // namespace

// Both lookups index kFields by the enum's value, so kFields must list the fields in
// LoadConfigField's order.
const char* LoadConfigFieldName(LoadConfigField field) { return kFields[static_cast<size_t>(field)].name; }

bool IsPointerSized(LoadConfigField field) { return kFields[static_cast<size_t>(field)].width == kPointerSized; }

// This is a linear search over the fields read. A field that lies past the structure's Size, the
// directory or the file is not in the list, and asking for it gives nullopt.
std::optional<uint64_t> LoadConfig::Value(LoadConfigField field) const {
    for (const LoadConfigValue& value : fields) {
        if (value.field == field) return value.value;
    }
    return std::nullopt;
}

bool ReadLoadConfig(const PeFile& pe, LoadConfig& config) {
    if (!LocateDirectoryPart(pe, kLoadConfigDirectoryEntry, kNoDirectory, config)) return false;
    // Both tests ask for exactly the 4 bytes of Size, because Size is read alone first and decides
    // how much more to read.
    if (config.size < 4) return config.Fail(ErrorCode::kMalformed, MessageText(kDirectoryTooSmall, config.size));
    if (!pe.FileHolds(config.fileOffset, 4)) {
        return config.Fail(ErrorCode::kOutsideFile, MessageText(kNotInFile, config.fileOffset));
    }

    // The bytes whose fields are given: Size, cut by the directory and then by the file.
    uint8_t sizeField[4];
    if (!pe.ReadAt(config.fileOffset, sizeField, sizeof sizeField)) {
        return config.Fail(ErrorCode::kUnreadable, MessageText(kUnreadable, config.fileOffset));
    }
    config.structureSize = ByteView{sizeField, sizeof sizeField}.U32At(0);
    // Size is cut to the directory's size, except for a PE32 image whose directory says 64. For
    // example, in PE32 a directory of 64 with a Size of 92 keeps 92, while a directory of 72 cuts
    // it to 72 and records the cut.
    uint32_t bound = config.structureSize;
    const bool legacyX86Size = !pe.isPe32Plus && config.size == kLegacyX86DirectorySize;
    if (bound > config.size && !legacyX86Size) {
        bound = config.size;
        config.cut = MessageText(kSizePassesDirectory, config.structureSize, config.size);
    }
    // FileHolds passed for the Size field above, so fileSize is past fileOffset here. For example,
    // a structure at 0x400 in a 0x450-byte file with a bound of 0x60 gets a bound of 0x50. This
    // message replaces any directory cut.
    if (!pe.FileHolds(config.fileOffset, bound)) {
        bound = pe.fileSize - config.fileOffset;
        config.cut = MessageText(kSizePassesFile, bound, config.structureSize);
    }

    const uint32_t pointerSize = pe.isPe32Plus ? 8 : 4;
    uint8_t bytes[kNewestSize64] = {};
    // The read stops at the newest known size, so the PE32+-sized buffer cannot overflow. A Size
    // of 0 leaves readSize at 0 and skips the read.
    const uint32_t readSize = std::min(bound, NewestSize(pointerSize));
    if (readSize != 0 && !pe.ReadAt(config.fileOffset, bytes, readSize)) {
        return config.Fail(ErrorCode::kUnreadable, MessageText(kUnreadable, config.fileOffset));
    }
    const ByteView structure{bytes, readSize};
    // Size is listed whatever the bound, at offset 0, so a structure cut below 4 bytes still
    // reports it.
    config.fields.push_back({LoadConfigField::kSize, 0, 4, config.structureSize});
    uint32_t offset = 4;
    // Positions start at 1 and go through FieldAt, so PE32 reads its swapped pair in its own
    // order. The loop stops at the first field that the bytes read do not hold. For example, a
    // PE32 structure read to 64 bytes ends with SecurityCookie at offset 60, before
    // SEHandlerTable.
    for (size_t position = 1; position < kLoadConfigFieldCount; ++position) {
        const LoadConfigField field = FieldAt(position, pe.isPe32Plus);
        const uint32_t width = IsPointerSized(field) ? pointerSize : kFields[static_cast<size_t>(field)].width;
        if (!structure.Holds(offset, width)) break;
        // The width picks the reader, and 2- and 4-byte values are widened to 64 bits.
        const uint64_t value = width == 8 ? structure.U64At(offset) : width == 4 ? structure.U32At(offset) : structure.U16At(offset);
        config.fields.push_back({field, offset, width, value});
        offset += width;
    }
    return true;
}

}  // namespace vantor
