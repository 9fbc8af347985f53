// SPDX-License-Identifier: Apache-2.0
#include "pe/version_resources.h"

#include <algorithm>

#include "pe/message_text.h"

namespace vantor {

namespace {

constexpr uint32_t kVersionInfoName = 1;  // VS_VERSION_INFO
// The resource loader's languages for a neutral request on an English (United States) system,
// in its order: neutral, the system's language, that language's neutral sublanguage.
constexpr uint32_t kShownLanguages[] = {0x0000, 0x0409, 0x0009};

constexpr char kEntriesCut[] = "The version resources hold more than %u records or %u bytes of record data; the list stops after %u records";

bool Readable(const ResourceEntry& entry) { return !entry.error; }

bool HasNumber(const ResourceId& id, uint32_t number) { return !id.isString && id.number == number; }

// Entries are limited to name 1 when any entry has that name, even an unreadable one. The language
// loop is the outer one, so language order wins over list order: of entries name 1/0x0409 then
// name 1/0x0000, the second is returned.
const ResourceEntry* ShownFirst(const std::vector<ResourceEntry>& entries) {
    const bool hasVersionInfoName = std::any_of(entries.begin(), entries.end(), [](const ResourceEntry& entry) {
        return HasNumber(entry.name, kVersionInfoName);
    });
    std::vector<const ResourceEntry*> candidates;
    for (const ResourceEntry& entry : entries) {
        if (Readable(entry) && (!hasVersionInfoName || HasNumber(entry.name, kVersionInfoName))) {
            candidates.push_back(&entry);
        }
    }
    for (uint32_t language : kShownLanguages) {
        for (const ResourceEntry* entry : candidates) {
            if (entry->hasLanguage && HasNumber(entry->language, language)) return entry;
        }
    }
    // When no candidate has a listed language, the first readable candidate in tree order is
    // returned; nullptr when no entry qualifies.
    return candidates.empty() ? nullptr : candidates.front();
}

}  // namespace

VersionResources FindVersionResources(const ResourceTree& tree) {
    VersionResources found;
    // Only the first type with number 16 is used; any later one is ignored.
    const auto type = std::find_if(tree.types.begin(), tree.types.end(),
                                   [](const ResourceType& each) { return HasNumber(each.id, kVersionResource); });
    if (type == tree.types.end()) return found;
    if (type->error) {
        found.error = type->error;
        return found;
    }
    uint64_t data = 0;  // 64-bit: the sizes of many entries may pass 2^32
    for (const ResourceEntry& entry : type->entries) {
        // Each entry counts at most 65535 bytes. For example, entries that each claim 1 MiB add
        // 65535 each: 64 of them make 4,194,240, within 4 MiB, and the 65th passes it, so the list
        // stops at 64.
        data += std::min(entry.size, kVersionRecordLimit);
        // The check comes before the push, so the entry that would pass a cap is left out.
        if (found.entries.size() == kMaximumVersionRecords || data > kMaximumVersionData) {
            found.cut = MessageText(kEntriesCut, kMaximumVersionRecords, kMaximumVersionData,
                                    static_cast<unsigned>(found.entries.size()));
            break;
        }
        found.entries.push_back(&entry);
    }
    // Chosen from every entry of the type, including those past the cut.
    found.shownFirst = ShownFirst(type->entries);
    return found;
}

}  // namespace vantor
