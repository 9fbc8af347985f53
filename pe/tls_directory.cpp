// SPDX-License-Identifier: Apache-2.0
// The structure comes in with one positioned read; the callback list through a file window, one
// pointer after the other.
#include "pe/tls_directory.h"

#include <optional>
#include <type_traits>

#include "pe/byte_view.h"
#include "pe/file_window.h"
#include "pe/message_text.h"
#include "pe/virtual_address.h"

namespace vantor {

namespace {

constexpr char kNoDirectory[] = "File has no TLS directory";
constexpr char kDirectoryNotInFile[] = "TLS directory at file offset 0x%X passes the end of the file";
constexpr char kDirectoryUnreadable[] = "TLS directory at file offset 0x%X cannot be read";
constexpr char kListOutsideImage[] = "The callback list's address 0x%llX lies outside the image";
constexpr char kListPassesEnd[] = "The callback list passes the end of the file after %u entries, before its zero entry";
constexpr char kListUnreadable[] = "The callback list cannot be read after %u entries";
constexpr char kListCapped[] = "The callback list holds more than %u entries; it is cut there";

TlsCallback CallbackAt(const PeFile& pe, uint64_t virtualAddress) {
    TlsCallback callback;
    callback.virtualAddress = virtualAddress;
    if (const std::optional<uint32_t> rva = RvaOfVirtualAddress(pe, virtualAddress)) {
        callback.hasRva = true;
        callback.rva = *rva;
        callback.fileOffset = pe.RvaToFileOffset(*rva);
    }
    return callback;
}

void ReadCallbacks(const PeFile& pe, TlsDirectory& tls) {
    if (tls.addressOfCallBacks == 0) return;
    const std::optional<uint32_t> listRva = RvaOfVirtualAddress(pe, tls.addressOfCallBacks);
    if (!listRva) {
        tls.cut = MessageText(kListOutsideImage, static_cast<unsigned long long>(tls.addressOfCallBacks));
        return;
    }
    const uint32_t pointerSize = pe.isPe32Plus ? 8 : 4;
    FileWindow window(pe);
    // One entry past the cap is read, to tell a list the cap cuts from one that ends there.
    for (uint32_t index = 0; index <= kMaximumTlsCallbacks; ++index) {
        // Each entry is translated on its own: a list may cross from one section into the next.
        // The RVA wraps as the loader's pointer arithmetic does; index stays small.
        const uint32_t entryRva = *listRva + index * pointerSize;
        const uint32_t entryOffset = pe.RvaToFileOffset(entryRva);
        uint8_t bytes[8] = {};
        if (!pe.FileHolds(entryOffset, pointerSize)) {
            tls.cut = MessageText(kListPassesEnd, index);
            return;
        }
        if (!window.Read(entryOffset, bytes, pointerSize)) {
            tls.cut = MessageText(kListUnreadable, index);
            return;
        }
        const ByteView entry{bytes, pointerSize};
        const uint64_t address = pointerSize == 8 ? entry.U64At(0) : entry.U32At(0);
        if (address == 0) return;
        if (index == kMaximumTlsCallbacks) {
            tls.cut = MessageText(kListCapped, kMaximumTlsCallbacks);
            return;
        }
        tls.callbacks.push_back(CallbackAt(pe, address));
    }
}

}  // namespace

bool ReadTlsDirectory(const PeFile& pe, TlsDirectory& tls) {
    if (!LocateDirectoryPart(pe, kTlsDirectoryEntry, kNoDirectory, tls)) return false;
    const bool structureRead = pe.WithOptionalHeader([&](const auto& header) {
        // The structure of the image's kind: 64-bit addresses beside PE32+'s 64-bit image base.
        using Structure = std::conditional_t<sizeof header.ImageBase == 8, IMAGE_TLS_DIRECTORY64, IMAGE_TLS_DIRECTORY32>;
        Structure structure;
        if (!pe.FileHolds(tls.fileOffset, sizeof structure)) {
            return tls.Fail(ErrorCode::kOutsideFile, MessageText(kDirectoryNotInFile, tls.fileOffset));
        }
        if (!pe.ReadAt(tls.fileOffset, &structure, sizeof structure)) {
            return tls.Fail(ErrorCode::kUnreadable, MessageText(kDirectoryUnreadable, tls.fileOffset));
        }
        tls.startAddressOfRawData = structure.StartAddressOfRawData;
        tls.endAddressOfRawData = structure.EndAddressOfRawData;
        tls.addressOfIndex = structure.AddressOfIndex;
        tls.addressOfCallBacks = structure.AddressOfCallBacks;
        tls.sizeOfZeroFill = structure.SizeOfZeroFill;
        tls.characteristics = structure.Characteristics;
        return true;
    });
    if (!structureRead) return false;
    ReadCallbacks(pe, tls);
    return true;
}

}  // namespace vantor
