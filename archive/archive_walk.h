// SPDX-License-Identifier: Apache-2.0
// The members of an archive file (zip, 7z, rar, tar with its compressions, cpio, ISO 9660, cab,
// ar, lha), read through libarchive without unpacking them to disk: each regular member's bytes
// in memory, in the archive's order, and the members of archives inside it to a chosen depth.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_member.h"

struct archive;
struct archive_entry;

namespace vantor {

// A member held in memory is at most this long: a quarter of the 256 MiB one file may take, so
// that a member, the archives it lies in (one per level of nesting, each held as a member) and
// the readers' own records fit in it at the deepest nesting. A longer member is refused unread.
constexpr uint64_t kLargestMemberInMemory = 64ull << 20;
// Archives are opened inside archives at most this deep, whatever the user asks: each level
// holds its archive in memory (see above).
constexpr unsigned kDeepestNesting = 3;
// One archive, with the archives inside it, gives at most this many bytes, or this many times its
// own length when that is more. Real archives of executables seldom expand ten times; a
// decompression bomb (a small file that expands to gigabytes) stops here, so that the time spent
// stays proportional to the file's length.
constexpr uint64_t kLeastDecompressionBudget = 1ull << 30;
constexpr uint64_t kDecompressionRatio = 100;

struct ArchiveSettings {
    unsigned depth = 1;                  // archives opened inside the archive, 0 to kDeepestNesting
    std::vector<std::string> passwords;  // tried in order on each encrypted member
    bool imagesOnly = false;             // pass over members that do not start with "MZ"
    // The limits above, lowered by tests only.
    uint64_t largestMember = kLargestMemberInMemory;
    uint64_t leastBudget = kLeastDecompressionBudget;
};

class ArchiveWalk {
public:
    // The walk over `fileName` when it is a regular file that holds an archive in a format the
    // walk reads; nullptr when it is none (or cannot be read: the caller examines it as a file,
    // which says why). A file that starts with "MZ" is an image, never an archive: a
    // self-extracting archive is examined as the program it is.
    static std::unique_ptr<ArchiveWalk> Open(const char* fileName, const ArchiveSettings& settings);
    ~ArchiveWalk();
    ArchiveWalk(const ArchiveWalk&) = delete;
    ArchiveWalk& operator=(const ArchiveWalk&) = delete;

    // The next regular member, in the archive's order (a member that is itself an archive gives
    // its members in its place, down to the settings' depth); false once the walk is over. A
    // member that cannot be read carries its problem; a damaged archive gives one member with
    // its problem and the walk goes on after it in the archive around it; the decompression
    // budget ends the whole walk.
    bool Next(ArchiveMember& member);

private:
    struct Level;
    ArchiveWalk(const ArchiveSettings& settings, int fd, uint64_t fileSize);
    // Opens a reader on `level`'s bytes (or the file); false when they hold no archive.
    bool Start(Level& level);
    enum class Read { kGiven, kPassedOver, kWalkOver };
    Read ReadMember(Level& level, archive_entry* entry, ArchiveMember& member);
    bool Charge(uint64_t bytes);

    ArchiveSettings settings_;
    int fd_;
    uint64_t budget_;
    uint64_t decompressed_ = 0;
    std::vector<std::unique_ptr<Level>> levels_;  // the archive the walk opened first
};

}  // namespace vantor
