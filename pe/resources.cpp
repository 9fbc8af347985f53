// SPDX-License-Identifier: Apache-2.0
// The resource tree reader. Directories, names and data entries are found at offsets from the
// root directory's RVA and read through PeFile::ReadAt; every walk step is bounded: a
// directory is read at most once (a tree that points back at itself, or at a directory already
// read, stops there), the tree has three levels and no more, and the entries read in all are
// capped.
#include "pe/resources.h"

#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "pe/byte_view.h"
#include "pe/message_text.h"
#include "pe/pe_file.h"
#include "pe/text_encoding.h"

namespace vantor {

namespace {

constexpr uint32_t kDirectoryHeaderSize = 16;    // IMAGE_RESOURCE_DIRECTORY
constexpr uint32_t kDirectoryEntrySize = 8;      // IMAGE_RESOURCE_DIRECTORY_ENTRY
constexpr uint32_t kDataEntrySize = 16;          // IMAGE_RESOURCE_DATA_ENTRY
constexpr uint32_t kHighBit = 0x80000000u;       // IMAGE_RESOURCE_NAME_IS_STRING, _DATA_IS_DIRECTORY
// The largest real images carry a few thousand resources (Wine's biggest about 1,400); an entry's
// record takes about 150 bytes (its names are shared, not copied), so 65,536 of them bound the
// records at about 10 MiB, and a tree that claims more is cut there with a note in the answer.
constexpr uint32_t kMaximumEntries = 65536;
// Each name is read once, but names may start anywhere in the tree's bytes, 65,535 units each, and
// so overlap: 65,536 names of 128 KiB read from a 1 MB file. Real trees name few resources, with
// short names (tens of units); the names read are held to 2^20 units in all (2 MiB of UTF-16, at
// most 3 MiB as UTF-8), and a name past them is not read, with a note in the answer.
constexpr uint32_t kMaximumNameUnits = 1u << 20;

constexpr char kRootNotInFile[] = "Resource directory at RVA 0x%X (file offset 0x%X) is not in the file";
constexpr char kDirectoryNotInFile[] = "Resource directory at offset 0x%X of the tree is not in the file";
constexpr char kEntriesNotInFile[] = "Resource directory at offset 0x%X of the tree lists %u entries that pass the end of the file";
constexpr char kDirectoryVisited[] = "Resource directory at offset 0x%X of the tree was read already (the tree points back into itself)";
constexpr char kFourthLevel[] = "Resource entry points to a directory below the language level (the tree has three levels)";
constexpr char kDataAboveLanguage[] = "Resource entry points to data where a directory of %s belongs";
constexpr char kNameNotInFile[] = "Resource name at offset 0x%X of the tree is not in the file";
constexpr char kDataEntryNotInFile[] = "Resource data entry at offset 0x%X of the tree is not in the file";
constexpr char kDataNotInFile[] = "Resource data at file offset 0x%X (%u bytes) passes the end of the file";
constexpr char kNameNotRead[] = "Resource name at offset 0x%X of the tree is not read: the names read before it hold the most units the walk reads";
constexpr char kEntriesCut[] = "The resource tree holds more than %u entries; the walk stopped there";
constexpr char kNamesCut[] = "The resource tree's names hold more than %u UTF-16 units; the names past them are not read";

struct DirectoryEntry {
    uint32_t name;
    uint32_t offsetToData;
};

class TreeWalker {
public:
    // The first bytes of the directory's range (up to kWindowSize) come in with one read: linkers
    // put the directories, data entries and names there, so that most trees need no other read.
    TreeWalker(const PeFile& pe, uint32_t rootRva, uint32_t directorySize) : pe_(pe), rootRva_(rootRva) {
        windowStart_ = FileOffsetOf(0);
        uint32_t size = directorySize < kWindowSize ? directorySize : kWindowSize;
        if (!pe_.FileHolds(windowStart_, size)) size = pe_.FileHolds(windowStart_, 0) ? pe_.fileSize - windowStart_ : 0;
        window_.resize(size);
        if (!pe_.ReadAt(windowStart_, window_.data(), size)) window_.clear();
    }

    // The entries of the directory at offset (from the root); an error when the directory cannot
    // be read or was read before. A cut by the entry cap is noted in cut.
    std::optional<ReadError> ReadDirectory(uint32_t offset, std::vector<DirectoryEntry>& entries, std::string& cut) {
        if (!visited_.insert(offset).second) return ReadError{ErrorCode::kMalformed, MessageText(kDirectoryVisited, offset)};
        uint8_t header[kDirectoryHeaderSize];
        const uint32_t fileOffset = FileOffsetOf(offset);
        if (!Read(fileOffset, header, sizeof header)) {
            return ReadError{ErrorCode::kOutsideFile, offset == 0 ? MessageText(kRootNotInFile, rootRva_, fileOffset)
                                                                  : MessageText(kDirectoryNotInFile, offset)};
        }
        const ByteView view{header, sizeof header};
        uint32_t count = uint32_t{view.U16At(12)} + view.U16At(14);  // named entries, then numbered ones
        if (count > kMaximumEntries - entriesRead_) {
            count = kMaximumEntries - entriesRead_;
            if (cut.empty()) cut = MessageText(kEntriesCut, kMaximumEntries);
        }
        std::vector<uint8_t> bytes(size_t{count} * kDirectoryEntrySize);
        // A count of at most kMaximumEntries: the product stays far below 2^32.
        if (!Read(fileOffset + kDirectoryHeaderSize, bytes.data(), count * kDirectoryEntrySize)) {
            return ReadError{ErrorCode::kOutsideFile, MessageText(kEntriesNotInFile, offset, count)};
        }
        const ByteView list{bytes.data(), static_cast<uint32_t>(bytes.size())};
        entries.clear();
        for (uint32_t i = 0; i < count; ++i) {
            entries.push_back({list.U32At(i * kDirectoryEntrySize), list.U32At(i * kDirectoryEntrySize + 4)});
        }
        entriesRead_ += count;
        return std::nullopt;
    }

    // Reads an entry's name; an error when it cannot be read, with a note in cut when the cap on
    // the names' units keeps it from being read.
    std::optional<ReadError> ReadId(uint32_t name, ResourceId& id, std::string& cut) {
        id.isString = (name & kHighBit) != 0;
        if (!id.isString) {
            id.number = name;
            return std::nullopt;
        }
        const uint32_t offset = name & ~kHighBit;
        const auto known = names_.find(offset);
        if (known != names_.end()) {
            id.text = known->second;
            return std::nullopt;
        }
        // A counted UTF-16 string: its length in units, then the units.
        const uint32_t fileOffset = FileOffsetOf(offset);
        uint8_t lengthBytes[2];
        if (!Read(fileOffset, lengthBytes, sizeof lengthBytes)) {
            return ReadError{ErrorCode::kOutsideFile, MessageText(kNameNotInFile, offset)};
        }
        const uint32_t length = ByteView{lengthBytes, sizeof lengthBytes}.U16At(0);
        if (length > kMaximumNameUnits - nameUnitsRead_) {
            if (cut.empty()) cut = MessageText(kNamesCut, kMaximumNameUnits);
            return ReadError{ErrorCode::kLimit, MessageText(kNameNotRead, offset)};
        }
        std::vector<uint8_t> units(2 * size_t{length});
        // The length lies in the file, so fileOffset + 2 is at most the file's size: no wrap.
        if (!Read(fileOffset + 2, units.data(), 2 * length)) {
            return ReadError{ErrorCode::kOutsideFile, MessageText(kNameNotInFile, offset)};
        }
        nameUnitsRead_ += length;
        id.text = std::make_shared<const std::string>(Utf16ToUtf8(ByteView{units.data(), 2 * length}));
        names_.emplace(offset, id.text);
        return std::nullopt;
    }

    // Fills the entry's data fields from the data entry at offset.
    void ReadDataEntry(uint32_t offset, ResourceEntry& entry) const {
        uint8_t bytes[kDataEntrySize];
        if (!Read(FileOffsetOf(offset), bytes, sizeof bytes)) {
            entry.error = ReadError{ErrorCode::kOutsideFile, MessageText(kDataEntryNotInFile, offset)};
            return;
        }
        const ByteView view{bytes, sizeof bytes};
        entry.dataRva = view.U32At(0);
        entry.size = view.U32At(4);
        entry.codePage = view.U32At(8);
        entry.fileOffset = pe_.RvaToFileOffset(entry.dataRva);
        if (!pe_.FileHolds(entry.fileOffset, entry.size)) {
            entry.error = ReadError{ErrorCode::kOutsideFile, MessageText(kDataNotInFile, entry.fileOffset, entry.size)};
            entry.dataRva = entry.fileOffset = entry.size = entry.codePage = 0;
        }
    }

    uint32_t FileOffsetOf(uint32_t offset) const {
        return pe_.RvaToFileOffset(rootRva_ + offset);  // wraps, as the loader's sum does
    }

private:
    // Reads through the window where it holds the bytes, else from the file.
    bool Read(uint32_t fileOffset, void* buffer, uint32_t count) const {
        const ByteView window{window_.data(), static_cast<uint32_t>(window_.size())};
        const uint32_t position = fileOffset - windowStart_;
        if (fileOffset >= windowStart_ && window.Holds(position, count)) {
            if (count != 0) std::memcpy(buffer, window.data + position, count);
            return true;
        }
        return pe_.ReadAt(fileOffset, buffer, count);
    }

    static constexpr uint32_t kWindowSize = 64 * 1024;

    const PeFile& pe_;
    uint32_t rootRva_;
    std::set<uint32_t> visited_;
    uint32_t entriesRead_ = 0;
    std::map<uint32_t, std::shared_ptr<const std::string>> names_;  // by offset from the root
    uint32_t nameUnitsRead_ = 0;
    uint32_t windowStart_ = 0;
    std::vector<uint8_t> window_;
};

bool IsDirectory(const DirectoryEntry& entry) { return (entry.offsetToData & kHighBit) != 0; }
uint32_t Target(const DirectoryEntry& entry) { return entry.offsetToData & ~kHighBit; }

// The language level under one name: one entry per language.
void ReadLanguages(TreeWalker& walker, const DirectoryEntry& nameEntry, ResourceEntry named,
                   std::vector<ResourceEntry>& entries, std::string& cut) {
    std::vector<DirectoryEntry> languages;
    named.error = walker.ReadDirectory(Target(nameEntry), languages, cut);
    if (named.error) {
        entries.push_back(std::move(named));
        return;
    }
    for (const DirectoryEntry& language : languages) {
        ResourceEntry entry;
        entry.name = named.name;
        entry.error = walker.ReadId(language.name, entry.language, cut);
        entry.hasLanguage = !entry.error;
        if (entry.hasLanguage && IsDirectory(language)) entry.error = ReadError{ErrorCode::kMalformed, kFourthLevel};
        if (entry.hasLanguage && !IsDirectory(language)) walker.ReadDataEntry(Target(language), entry);
        entries.push_back(std::move(entry));
    }
}

void ReadNames(TreeWalker& walker, const DirectoryEntry& typeEntry, ResourceType& type, std::string& cut) {
    std::vector<DirectoryEntry> names;
    type.error = walker.ReadDirectory(Target(typeEntry), names, cut);
    if (type.error) return;
    for (const DirectoryEntry& name : names) {
        ResourceEntry named;
        named.error = walker.ReadId(name.name, named.name, cut);
        if (named.error) {
            type.entries.push_back(std::move(named));
        } else if (!IsDirectory(name)) {
            named.error = ReadError{ErrorCode::kMalformed, MessageText(kDataAboveLanguage, "languages")};
            type.entries.push_back(std::move(named));
        } else {
            ReadLanguages(walker, name, std::move(named), type.entries, cut);
        }
    }
}

}  // namespace

const std::string& ResourceId::Text() const {
    static const std::string kNone;
    return text ? *text : kNone;
}

bool HasResourceDirectory(const PeFile& pe) {
    const std::optional<IMAGE_DATA_DIRECTORY> directory = pe.GetDataDirectory(kResourceDirectoryEntry);
    return directory && directory->VirtualAddress != 0;
}

std::optional<ReadError> ReadResourceTree(const PeFile& pe, ResourceTree& tree) {
    const IMAGE_DATA_DIRECTORY directory = pe.GetDataDirectory(kResourceDirectoryEntry).value_or(IMAGE_DATA_DIRECTORY{});
    tree = ResourceTree{};
    tree.rva = directory.VirtualAddress;
    tree.size = directory.Size;
    tree.fileOffset = pe.RvaToFileOffset(directory.VirtualAddress);

    TreeWalker walker(pe, directory.VirtualAddress, directory.Size);
    std::vector<DirectoryEntry> types;
    if (std::optional<ReadError> error = walker.ReadDirectory(0, types, tree.cut)) return error;
    for (const DirectoryEntry& typeEntry : types) {
        ResourceType type;
        type.error = walker.ReadId(typeEntry.name, type.id, tree.cut);
        if (!type.error) {
            if (IsDirectory(typeEntry)) {
                ReadNames(walker, typeEntry, type, tree.cut);
            } else {
                type.error = ReadError{ErrorCode::kMalformed, MessageText(kDataAboveLanguage, "names")};
            }
        }
        tree.types.push_back(std::move(type));
    }
    return std::nullopt;
}

const char* PublishedResourceTypeName(uint32_t type) {
    // RT_* of the Windows headers; 13 and 15 are unused, 18 to 20 retired.
    static const char* const kNames[] = {
        nullptr,        "RT_CURSOR",     "RT_BITMAP",    "RT_ICON",         "RT_MENU",   "RT_DIALOG",
        "RT_STRING",    "RT_FONTDIR",    "RT_FONT",      "RT_ACCELERATOR",  "RT_RCDATA", "RT_MESSAGETABLE",
        "RT_GROUP_CURSOR", nullptr,      "RT_GROUP_ICON", nullptr,          "RT_VERSION", "RT_DLGINCLUDE",
        nullptr,        "RT_PLUGPLAY",   "RT_VXD",       "RT_ANICURSOR",    "RT_ANIICON", "RT_HTML",
        "RT_MANIFEST"};
    return type < sizeof kNames / sizeof kNames[0] ? kNames[type] : nullptr;
}

std::optional<ReadError> ReadResourceData(const PeFile& pe, const ResourceEntry& entry, uint32_t limit,
                                          std::vector<uint8_t>& data) {
    data.resize(entry.size < limit ? entry.size : limit);
    if (!pe.ReadAt(entry.fileOffset, data.data(), static_cast<uint32_t>(data.size()))) {
        return ReadError{ErrorCode::kOutsideFile, MessageText(kDataNotInFile, entry.fileOffset, entry.size)};
    }
    return std::nullopt;
}

}  // namespace vantor
