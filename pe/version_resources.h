// SPDX-License-Identifier: Apache-2.0
// The version resources of an image: one version record per language (Wine's kernel32.dll holds
// 36), and the one that Windows shows in a file's properties.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/resources.h"

namespace vantor {

struct VersionResources {
    std::optional<ReadError> error;  // set when the tree's first type 16 cannot be read: its error
    // The entries of the tree's first type 16 in the tree's order (names, then languages), up to
    // the caps below; cut says when they stop early.
    std::vector<const ResourceEntry*> entries;
    std::string cut;
    // The entry Windows shows first, among those whose data can be read; nullptr when none can.
    const ResourceEntry* shownFirst = nullptr;
};

// Real images carry one record per language, a few kilobytes each (Wine's kernel32.dll: 36
// records, 31 KiB in all). The list stops before the entry that would pass 1,024 records or
// 4 MiB of record data in all, so that the records read for it take at most 4 MiB, however many
// entries of one large record a tree repeats (the writer holds its output to a budget of its own).
constexpr uint32_t kMaximumVersionRecords = 1024;
constexpr uint32_t kMaximumVersionData = 4 * 1024 * 1024;
// A version record's length is 16 bits: no record is longer.
constexpr uint32_t kVersionRecordLimit = 65535;

// Finds the version resources of a tree. The entry shown first is the one that the resource
// loader finds for the version record's request (name 1, VS_VERSION_INFO, in the neutral
// language) on a system whose language is English (United States): among the entries of name 1
// (or of every name, in an image without one) whose data can be read, the one of the neutral
// language 0x0000, else of English (United States) 0x0409, else of English 0x0009, else the
// first. Nothing is read from the file.
VersionResources FindVersionResources(const ResourceTree& tree);

}  // namespace vantor
