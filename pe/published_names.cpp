// SPDX-License-Identifier: Apache-2.0
#include "pe/published_names.h"

#include <iterator>

namespace vantor {

namespace {

struct NamedValue {
    uint32_t value;
    const char* name;
};

// Scans the table in order and returns the name of the first entry whose value matches, or nullptr
// when none does. For example, machine 0x014D has no entry and yields nullptr. The names are
// string literals, so the pointer returned stays valid for the whole program.
template <size_t Count>
const char* NameOf(const NamedValue (&table)[Count], uint32_t value) {
    for (const NamedValue& entry : table) {
        if (entry.value == value) return entry.name;
    }
    return nullptr;
}

// Tests each table entry's bit against field and keeps the matching names in table order. Every
// table here lists its bits in ascending order, so the names come lowest bit first. A set bit with
// no entry is dropped, and a field of 0 gives an empty vector. Example: 0x2102 gives
// EXECUTABLE_IMAGE (0x0002), 32BIT_MACHINE (0x0100), then DLL (0x2000).
template <size_t Count>
std::vector<const char*> SetFlagNames(const NamedValue (&flags)[Count], uint32_t field) {
    std::vector<const char*> names;
    for (const NamedValue& flag : flags) {
        // The test passes when any bit of the entry's value is set, not only when all of them are;
        // every entry in these tables is a single bit, so the two tests agree.
        if ((field & flag.value) != 0) names.push_back(flag.name);
    }
    return names;
}

// Keyed by the 16-bit machine field. Value 0 has an entry, so MachineName(0) returns a name rather
// than nullptr.
constexpr NamedValue kMachines[] = {
    {0x0000, "IMAGE_FILE_MACHINE_UNKNOWN"},   {0x014C, "IMAGE_FILE_MACHINE_I386"},
    {0x0162, "IMAGE_FILE_MACHINE_R3000"},     {0x0166, "IMAGE_FILE_MACHINE_R4000"},
    {0x0168, "IMAGE_FILE_MACHINE_R10000"},    {0x0169, "IMAGE_FILE_MACHINE_WCEMIPSV2"},
    {0x0184, "IMAGE_FILE_MACHINE_ALPHA"},     {0x01A2, "IMAGE_FILE_MACHINE_SH3"},
    {0x01A3, "IMAGE_FILE_MACHINE_SH3DSP"},    {0x01A4, "IMAGE_FILE_MACHINE_SH3E"},
    {0x01A6, "IMAGE_FILE_MACHINE_SH4"},       {0x01A8, "IMAGE_FILE_MACHINE_SH5"},
    {0x01C0, "IMAGE_FILE_MACHINE_ARM"},       {0x01C2, "IMAGE_FILE_MACHINE_THUMB"},
    {0x01C4, "IMAGE_FILE_MACHINE_ARMNT"},     {0x01D3, "IMAGE_FILE_MACHINE_AM33"},
    {0x01F0, "IMAGE_FILE_MACHINE_POWERPC"},   {0x01F1, "IMAGE_FILE_MACHINE_POWERPCFP"},
    {0x0200, "IMAGE_FILE_MACHINE_IA64"},      {0x0266, "IMAGE_FILE_MACHINE_MIPS16"},
    {0x0284, "IMAGE_FILE_MACHINE_ALPHA64"},   {0x0366, "IMAGE_FILE_MACHINE_MIPSFPU"},
    {0x0466, "IMAGE_FILE_MACHINE_MIPSFPU16"}, {0x0520, "IMAGE_FILE_MACHINE_TRICORE"},
    {0x0CEF, "IMAGE_FILE_MACHINE_CEF"},       {0x0EBC, "IMAGE_FILE_MACHINE_EBC"},
    {0x5032, "IMAGE_FILE_MACHINE_RISCV32"},   {0x5064, "IMAGE_FILE_MACHINE_RISCV64"},
    {0x5128, "IMAGE_FILE_MACHINE_RISCV128"},  {0x6232, "IMAGE_FILE_MACHINE_LOONGARCH32"},
    {0x6264, "IMAGE_FILE_MACHINE_LOONGARCH64"}, {0x8664, "IMAGE_FILE_MACHINE_AMD64"},
    {0x9041, "IMAGE_FILE_MACHINE_M32R"},      {0xAA64, "IMAGE_FILE_MACHINE_ARM64"},
    {0xC0EE, "IMAGE_FILE_MACHINE_CEE"},
};

// Values 4, 6 and 15 have no entry, so SubsystemName returns nullptr for them, as it does for
// anything above 16.
constexpr NamedValue kSubsystems[] = {
    {0, "IMAGE_SUBSYSTEM_UNKNOWN"},
    {1, "IMAGE_SUBSYSTEM_NATIVE"},
    {2, "IMAGE_SUBSYSTEM_WINDOWS_GUI"},
    {3, "IMAGE_SUBSYSTEM_WINDOWS_CUI"},
    {5, "IMAGE_SUBSYSTEM_OS2_CUI"},
    {7, "IMAGE_SUBSYSTEM_POSIX_CUI"},
    {8, "IMAGE_SUBSYSTEM_NATIVE_WINDOWS"},
    {9, "IMAGE_SUBSYSTEM_WINDOWS_CE_GUI"},
    {10, "IMAGE_SUBSYSTEM_EFI_APPLICATION"},
    {11, "IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER"},
    {12, "IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER"},
    {13, "IMAGE_SUBSYSTEM_EFI_ROM"},
    {14, "IMAGE_SUBSYSTEM_XBOX"},
    {16, "IMAGE_SUBSYSTEM_WINDOWS_BOOT_APPLICATION"},
};

// Types 17 to 19 and anything above 20 have no entry and yield nullptr.
constexpr NamedValue kDebugTypes[] = {
    {0, "IMAGE_DEBUG_TYPE_UNKNOWN"},        {1, "IMAGE_DEBUG_TYPE_COFF"},
    {2, "IMAGE_DEBUG_TYPE_CODEVIEW"},       {3, "IMAGE_DEBUG_TYPE_FPO"},
    {4, "IMAGE_DEBUG_TYPE_MISC"},           {5, "IMAGE_DEBUG_TYPE_EXCEPTION"},
    {6, "IMAGE_DEBUG_TYPE_FIXUP"},          {7, "IMAGE_DEBUG_TYPE_OMAP_TO_SRC"},
    {8, "IMAGE_DEBUG_TYPE_OMAP_FROM_SRC"},  {9, "IMAGE_DEBUG_TYPE_BORLAND"},
    {10, "IMAGE_DEBUG_TYPE_RESERVED10"},    {11, "IMAGE_DEBUG_TYPE_CLSID"},
    {12, "IMAGE_DEBUG_TYPE_VC_FEATURE"},    {13, "IMAGE_DEBUG_TYPE_POGO"},
    {14, "IMAGE_DEBUG_TYPE_ILTCG"},         {15, "IMAGE_DEBUG_TYPE_MPX"},
    {16, "IMAGE_DEBUG_TYPE_REPRO"},         {20, "IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS"},
};

// Bit 0x0040 has no entry, so FileCharacteristicNames leaves it out when it is set.
constexpr NamedValue kFileCharacteristics[] = {
    {0x0001, "IMAGE_FILE_RELOCS_STRIPPED"},         {0x0002, "IMAGE_FILE_EXECUTABLE_IMAGE"},
    {0x0004, "IMAGE_FILE_LINE_NUMS_STRIPPED"},      {0x0008, "IMAGE_FILE_LOCAL_SYMS_STRIPPED"},
    {0x0010, "IMAGE_FILE_AGGRESIVE_WS_TRIM"},       {0x0020, "IMAGE_FILE_LARGE_ADDRESS_AWARE"},
    {0x0080, "IMAGE_FILE_BYTES_REVERSED_LO"},       {0x0100, "IMAGE_FILE_32BIT_MACHINE"},
    {0x0200, "IMAGE_FILE_DEBUG_STRIPPED"},          {0x0400, "IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP"},
    {0x0800, "IMAGE_FILE_NET_RUN_FROM_SWAP"},       {0x1000, "IMAGE_FILE_SYSTEM"},
    {0x2000, "IMAGE_FILE_DLL"},                     {0x4000, "IMAGE_FILE_UP_SYSTEM_ONLY"},
    {0x8000, "IMAGE_FILE_BYTES_REVERSED_HI"},
};

// Bits 0x0001 to 0x0010 have no entry, so DllCharacteristicNames never names them even when they
// are set.
constexpr NamedValue kDllCharacteristics[] = {
    {0x0020, "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"},
    {0x0040, "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"},
    {0x0080, "IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY"},
    {0x0100, "IMAGE_DLLCHARACTERISTICS_NX_COMPAT"},
    {0x0200, "IMAGE_DLLCHARACTERISTICS_NO_ISOLATION"},
    {0x0400, "IMAGE_DLLCHARACTERISTICS_NO_SEH"},
    {0x0800, "IMAGE_DLLCHARACTERISTICS_NO_BIND"},
    {0x1000, "IMAGE_DLLCHARACTERISTICS_APPCONTAINER"},
    {0x2000, "IMAGE_DLLCHARACTERISTICS_WDM_DRIVER"},
    {0x4000, "IMAGE_DLLCHARACTERISTICS_GUARD_CF"},
    {0x8000, "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"},
};

// The single-bit flags; bits 20 to 23 hold the alignment, a number, named apart.
constexpr NamedValue kSectionFlags[] = {
    {0x00000008, "IMAGE_SCN_TYPE_NO_PAD"},          {0x00000020, "IMAGE_SCN_CNT_CODE"},
    {0x00000040, "IMAGE_SCN_CNT_INITIALIZED_DATA"}, {0x00000080, "IMAGE_SCN_CNT_UNINITIALIZED_DATA"},
    {0x00000100, "IMAGE_SCN_LNK_OTHER"},            {0x00000200, "IMAGE_SCN_LNK_INFO"},
    {0x00000800, "IMAGE_SCN_LNK_REMOVE"},           {0x00001000, "IMAGE_SCN_LNK_COMDAT"},
    {0x00004000, "IMAGE_SCN_NO_DEFER_SPEC_EXC"},    {0x00008000, "IMAGE_SCN_GPREL"},
    {0x00020000, "IMAGE_SCN_MEM_PURGEABLE"},        {0x00040000, "IMAGE_SCN_MEM_LOCKED"},
    {0x00080000, "IMAGE_SCN_MEM_PRELOAD"},          {0x01000000, "IMAGE_SCN_LNK_NRELOC_OVFL"},
    {0x02000000, "IMAGE_SCN_MEM_DISCARDABLE"},      {0x04000000, "IMAGE_SCN_MEM_NOT_CACHED"},
    {0x08000000, "IMAGE_SCN_MEM_NOT_PAGED"},        {0x10000000, "IMAGE_SCN_MEM_SHARED"},
    {0x20000000, "IMAGE_SCN_MEM_EXECUTE"},          {0x40000000, "IMAGE_SCN_MEM_READ"},
    {0x80000000, "IMAGE_SCN_MEM_WRITE"},
};

// Covers bits 20 to 23, which kSectionFlags leaves out, so these bits reach the result only
// through kSectionAlignments.
constexpr uint32_t kSectionAlignmentMask = 0x00F00000;
constexpr uint32_t kSectionAlignmentShift = 20;
// By the value of the alignment bits, 1 to 14; 0 and 15 name no alignment.
constexpr const char* kSectionAlignments[] = {
    "IMAGE_SCN_ALIGN_1BYTES",    "IMAGE_SCN_ALIGN_2BYTES",    "IMAGE_SCN_ALIGN_4BYTES",
    "IMAGE_SCN_ALIGN_8BYTES",    "IMAGE_SCN_ALIGN_16BYTES",   "IMAGE_SCN_ALIGN_32BYTES",
    "IMAGE_SCN_ALIGN_64BYTES",   "IMAGE_SCN_ALIGN_128BYTES",  "IMAGE_SCN_ALIGN_256BYTES",
    "IMAGE_SCN_ALIGN_512BYTES",  "IMAGE_SCN_ALIGN_1024BYTES", "IMAGE_SCN_ALIGN_2048BYTES",
    "IMAGE_SCN_ALIGN_4096BYTES", "IMAGE_SCN_ALIGN_8192BYTES",
};

// Bit 0x00200000 and every bit above 0x02000000 have no entry, so the top four bits never turn
// into flag names.
constexpr NamedValue kGuardFlags[] = {
    {0x00000100, "IMAGE_GUARD_CF_INSTRUMENTED"},
    {0x00000200, "IMAGE_GUARD_CFW_INSTRUMENTED"},
    {0x00000400, "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT"},
    {0x00000800, "IMAGE_GUARD_SECURITY_COOKIE_UNUSED"},
    {0x00001000, "IMAGE_GUARD_PROTECT_DELAYLOAD_IAT"},
    {0x00002000, "IMAGE_GUARD_DELAYLOAD_IAT_IN_ITS_OWN_SECTION"},
    {0x00004000, "IMAGE_GUARD_CF_EXPORT_SUPPRESSION_INFO_PRESENT"},
    {0x00008000, "IMAGE_GUARD_CF_ENABLE_EXPORT_SUPPRESSION"},
    {0x00010000, "IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT"},
    {0x00020000, "IMAGE_GUARD_RF_INSTRUMENTED"},
    {0x00040000, "IMAGE_GUARD_RF_ENABLE"},
    {0x00080000, "IMAGE_GUARD_RF_STRICT"},
    {0x00100000, "IMAGE_GUARD_RETPOLINE_PRESENT"},
    {0x00400000, "IMAGE_GUARD_EH_CONTINUATION_TABLE_PRESENT"},
    {0x00800000, "IMAGE_GUARD_XFG_ENABLED"},
    {0x01000000, "IMAGE_GUARD_CASTGUARD_PRESENT"},
    {0x02000000, "IMAGE_GUARD_MEMCPY_PRESENT"},
};

// Types 5 to 9, and any type from 11 up, have no entry and yield nullptr.
constexpr NamedValue kRelocationTypes[] = {
    {0, "IMAGE_REL_BASED_ABSOLUTE"}, {1, "IMAGE_REL_BASED_HIGH"},    {2, "IMAGE_REL_BASED_LOW"},
    {3, "IMAGE_REL_BASED_HIGHLOW"},  {4, "IMAGE_REL_BASED_HIGHADJ"}, {10, "IMAGE_REL_BASED_DIR64"},
};

}  // namespace

// The 16-bit argument widens to uint32_t to compare with the table's values; each lookup is a
// linear scan of a few dozen entries at most.
const char* MachineName(uint16_t machine) { return NameOf(kMachines, machine); }
const char* SubsystemName(uint16_t subsystem) { return NameOf(kSubsystems, subsystem); }
const char* DebugTypeName(uint32_t type) { return NameOf(kDebugTypes, type); }
const char* RelocationTypeName(uint32_t type) { return NameOf(kRelocationTypes, type); }

// Only the low 16 bits can be set, so the table covers the whole field's range.
std::vector<const char*> FileCharacteristicNames(uint16_t characteristics) {
    return SetFlagNames(kFileCharacteristics, characteristics);
}

std::vector<const char*> DllCharacteristicNames(uint16_t characteristics) {
    return SetFlagNames(kDllCharacteristics, characteristics);
}

// Names the single-bit flags first, then the alignment, so the alignment name is always the last
// one when present.
std::vector<const char*> SectionCharacteristicNames(uint32_t characteristics) {
    std::vector<const char*> names = SetFlagNames(kSectionFlags, characteristics);
    // Example: characteristics 0x60500020 gives (0x00500000 >> 20) = 5, which picks index 4,
    // "IMAGE_SCN_ALIGN_16BYTES".
    const uint32_t alignment = (characteristics & kSectionAlignmentMask) >> kSectionAlignmentShift;
    // Accepts 1 to 14, the array's size. Value 0 would make alignment - 1 wrap to 0xFFFFFFFF, and
    // 15 would index one past the last entry; both add no name.
    if (alignment >= 1 && alignment <= std::size(kSectionAlignments)) {
        names.push_back(kSectionAlignments[alignment - 1]);
    }
    return names;
}

// GuardFlags is a 32-bit field; its bits 20 to 23 are tested like any other flag bits, unlike a
// section's alignment.
std::vector<const char*> GuardFlagNames(uint32_t guardFlags) { return SetFlagNames(kGuardFlags, guardFlags); }

}  // namespace vantor
