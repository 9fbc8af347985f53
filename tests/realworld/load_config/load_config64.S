// SPDX-License-Identifier: Apache-2.0
// A PE32+ load configuration with every field the structure has had, each holding a value of its
// own, laid out as the C runtime lays out _load_config_used. STRUCTURE_SIZE, its Size, says how
// many of them the image carries; lld points data directory 10 at the structure.
    .data
    .globl __security_cookie
    .p2align 3
__security_cookie:
    .quad 0x2B992DDFA232
    .section .rdata,"dr"
    .globl _load_config_used
    .p2align 3
_load_config_used:
    .long STRUCTURE_SIZE
    .long 0x5F5E1000                    // TimeDateStamp
    .short 10, 1                        // MajorVersion, MinorVersion
    .long 0x2, 0x100, 60000             // GlobalFlagsClear, GlobalFlagsSet, CriticalSectionDefaultTimeout
    .quad 0x1000, 0x2000, 0             // DeCommitFreeBlockThreshold, DeCommitTotalFreeThreshold, LockPrefixTable
    .quad 0x7FFFFFFFFFFFFFFF, 0x3000    // MaximumAllocationSize, VirtualMemoryThreshold
    .quad 0x3                           // ProcessAffinityMask
    .long 0x40000                       // ProcessHeapFlags
    .short 0x105, 0x800                 // CSDVersion, DependentLoadFlags
    .quad 0                             // EditList
    .quad __security_cookie
    .quad 0, 0                          // SEHandlerTable, SEHandlerCount: x86 only
    .quad 0, 0                          // GuardCFCheckFunctionPointer, GuardCFDispatchFunctionPointer
    .quad __guard_fids_table, __guard_fids_count
    .long __guard_flags
    .short 1, 0xFFFF                    // CodeIntegrity: Flags, Catalog
    .long 0xFFFFFFFF, 0                 // CodeIntegrity: CatalogOffset, Reserved
    .quad __guard_iat_table, __guard_iat_count
    .quad __guard_longjmp_table, __guard_longjmp_count
    .quad 0, 0                          // DynamicValueRelocTable, CHPEMetadataPointer
    .quad 0, 0                          // GuardRFFailureRoutine, GuardRFFailureRoutineFunctionPointer
    .long 0                             // DynamicValueRelocTableOffset
    .short 0, 0x77                      // DynamicValueRelocTableSection, Reserved2
    .quad 0x140001030                   // GuardRFVerifyStackPointerFunctionPointer
    .long 0x20, 0x30                    // HotPatchTableOffset, Reserved3
    .quad 0x140001000, 0x140001008      // EnclaveConfigurationPointer, VolatileMetadataPointer
    .quad 0, 0                          // GuardEHContinuationTable, GuardEHContinuationCount
    .quad 0x140001010, 0x140001018, 0x140001020  // the three XFG function pointers
    .quad 5                             // CastGuardOsDeterminedFailureMode
    .quad 0x140001028                   // GuardMemcpyFunctionPointer
