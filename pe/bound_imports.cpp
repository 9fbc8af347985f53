// SPDX-License-Identifier: Apache-2.0
// The bound import reader. A descriptor is followed by its forwarder references, and the next
// descriptor by the ones after them; the list ends with an all-zero descriptor, or where the end of
// the file cuts one short. Names lie at OffsetModuleName from the start of the directory, which
// linkers place among the headers, where an RVA is its own file offset. The walk only moves
// forward, so it ends; the limits of the import directory bound what it keeps.
#include "pe/bound_imports.h"

#include "pe/file_reads.h"
#include "pe/import_limits.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

constexpr char kNoDirectoryEntry[] = "NumberOfRvaAndSizes is less than 12. There is no bound import table";
constexpr char kNoBoundImportTable[] = "File has no bound import table";
constexpr char kDirectoryPassesEnd[] = "Bound import directory passes end of file";
constexpr char kNameBeyondFile[] = "Module name offset is greater than file size";
constexpr char kForwardersPassEnd[] = "The forwarder references pass end of file";
constexpr char kTooManyModules[] = "The directory lists more than 65536 DLLs";
constexpr char kTooManyForwarders[] = "The descriptors list more than 262144 forwarder references in all";
// A module name costs a 136-byte record, as an imported DLL does; forwarder references are held
// to the limit of imported functions in all.
constexpr uint32_t kMaximumForwarders = kMaximumImportedFunctions;
static_assert(kMaximumImportedDlls == 65536 && kMaximumForwarders == 262144, "the messages name the limits");

// Fills a module record from a descriptor or a forwarder reference, whose first two fields agree.
void ReadModule(const PeFile& pe, uint32_t directoryOffset, uint32_t timeDateStamp, uint16_t nameOffset,
                BoundModule& module) {
    module = {};
    module.timeDateStamp = timeDateStamp;
    // Below 2^31 + 2^16: the sum does not wrap.
    if (!ReadName(pe, directoryOffset + nameOffset, module.name)) {
        module.error = kNameBeyondFile;
        module.errorCode = ErrorCode::kOutsideFile;
    }
}

}  // namespace

bool LoadBoundImports(const PeFile& pe, BoundImportDirectory& directory) {
    directory = {};
    directory.error = LocateDirectory(
        pe, kBoundImportDirectoryEntry, {kNoDirectoryEntry, kNoBoundImportTable, kDirectoryPassesEnd}, directory.location,
        directory.errorCode);
    if (directory.error != nullptr) return false;

    uint32_t forwardersInAll = 0;
    // Each step moves at least 8 bytes forward and the walk ends at the first read past the end
    // of the file, below 2^31: the offset does not wrap.
    uint32_t offset = directory.location.fileOffset;
    while (directory.cut == nullptr) {
        IMAGE_BOUND_IMPORT_DESCRIPTOR descriptor;
        if (!pe.ReadAt(offset, &descriptor, sizeof descriptor)) break;
        if (descriptor.TimeDateStamp == 0 && descriptor.OffsetModuleName == 0 &&
            descriptor.NumberOfModuleForwarderRefs == 0)
            break;
        offset += sizeof descriptor;
        if (directory.imports.size() == kMaximumImportedDlls) {
            directory.cut = kTooManyModules;
            break;
        }
        BoundImport import = {};
        ReadModule(pe, directory.location.fileOffset, descriptor.TimeDateStamp, descriptor.OffsetModuleName, import.module);
        for (uint32_t index = 0; index < descriptor.NumberOfModuleForwarderRefs; ++index) {
            IMAGE_BOUND_FORWARDER_REF reference;
            if (!pe.ReadAt(offset, &reference, sizeof reference)) {
                import.cut = kForwardersPassEnd;
                break;
            }
            offset += sizeof reference;
            if (forwardersInAll == kMaximumForwarders) {
                import.cut = directory.cut = kTooManyForwarders;
                break;
            }
            BoundModule forwarder;
            ReadModule(pe, directory.location.fileOffset, reference.TimeDateStamp, reference.OffsetModuleName, forwarder);
            import.forwarders.push_back(forwarder);
            ++forwardersInAll;
        }
        directory.imports.push_back(std::move(import));
    }
    return true;
}

}  // namespace vantor
