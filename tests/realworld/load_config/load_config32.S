// SPDX-License-Identifier: Apache-2.0
// A PE32 load configuration with every field the structure has had, each holding a value of its
// own, and two safe exception handlers; STRUCTURE_SIZE, its Size, says how many of the fields the
// image carries. The object is marked as safe for the linker's /safeseh (@feat.00).
    .def @feat.00; .scl 3; .type 0; .endef
    .globl @feat.00
    .set @feat.00, 1
    .text
    .def _first_handler; .scl 3; .type 32; .endef
_first_handler:
    movl $1, %eax
    ret
    .def _second_handler; .scl 3; .type 32; .endef
_second_handler:
    movl $1, %eax
    ret
    .safeseh _first_handler
    .safeseh _second_handler
    .data
    .globl ___security_cookie
    .p2align 2
___security_cookie:
    .long 0xBB40E64E
    .section .rdata,"dr"
    .globl __load_config_used
    .p2align 2
__load_config_used:
    .long STRUCTURE_SIZE
    .long 0x5F5E1000                    // TimeDateStamp
    .short 6, 1                         // MajorVersion, MinorVersion
    .long 0x2, 0x100, 60000             // GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout
    .long 0x1000, 0x2000, 0             // DeCommitFreeBlockThreshold, DeCommitTotalFreeThreshold, LockPrefixTable
    .long 0x7FFFFFFF, 0x3000            // MaximumAllocationSize, VirtualMemoryThreshold
    .long 0x40000                       // ProcessHeapFlags, before ProcessAffinityMask in PE32
    .long 0x3                           // ProcessAffinityMask
    .short 0x105, 0x800                 // CSDVersion, DependentLoadFlags
    .long 0                             // EditList
    .long ___security_cookie
    .long ___safe_se_handler_table, ___safe_se_handler_count
    .long 0, 0                          // GuardCFCheckFunctionPointer, GuardCFDispatchFunctionPointer
    .long ___guard_fids_table, ___guard_fids_count
    .long ___guard_flags
    .short 1, 0xFFFF                    // CodeIntegrity: Flags, Catalog
    .long 0xFFFFFFFF, 0                 // CodeIntegrity: CatalogOffset, Reserved
    .long ___guard_iat_table, ___guard_iat_count
    .long ___guard_longjmp_table, ___guard_longjmp_count
    .long 0, 0                          // DynamicValueRelocTable, CHPEMetadataPointer
    .long 0, 0                          // GuardRFFailureRoutine, GuardRFFailureRoutineFunctionPointer
    .long 0                             // DynamicValueRelocTableOffset
    .short 0, 0x77                      // DynamicValueRelocTableSection, Reserved2
    .long 0x401030                      // GuardRFVerifyStackPointerFunctionPointer
    .long 0x20, 0x30                    // HotPatchTableOffset, Reserved3
    .long 0x401000, 0x401008            // EnclaveConfigurationPointer, VolatileMetadataPointer
    .long 0, 0                          // GuardEHContinuationTable, GuardEHContinuationCount
    .long 0x401010, 0x401014, 0x401018  // the three XFG function pointers
    .long 5                             // CastGuardOsDeterminedFailureMode
    .long 0x40101C                      // GuardMemcpyFunctionPointer
