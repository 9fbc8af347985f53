// SPDX-License-Identifier: Apache-2.0
#include "archive/archive_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

namespace {

// Read in blocks of this size from the file: a few reads per member of a typical archive.
constexpr size_t kFileBlock = 128 * 1024;
// The first piece of a member whose length its header does not give; it then grows by doubling.
constexpr size_t kFirstPiece = 64 * 1024;

constexpr char kDamaged[] = "Damaged archive: ";
constexpr char kUnreadableMember[] = "Member cannot be read: ";
constexpr char kTooLarge[] = "Member larger than %llu bytes: not read";
constexpr char kOverBudget[] = "Archive expands to more than %llu bytes: the rest is not read";
constexpr char kNoPasswordGiven[] = "Encrypted member: no password was given";
constexpr char kNoPasswordOpens[] = "Encrypted member: no password given opens it";
constexpr char kCannotDecrypt[] = "Encrypted member: the archive library cannot decrypt it";
constexpr char kNameUnreadable[] = "Member's name cannot be read";

std::string Formatted(const char* format, uint64_t number) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(number));
    return text;
}

std::string LibraryText(archive* reader) {
    const char* text = archive_error_string(reader);
    return text != nullptr ? text : "unknown error";
}

bool StartsWithMz(const uint8_t* bytes, size_t size) { return size >= 2 && bytes[0] == 'M' && bytes[1] == 'Z'; }

// Member names come out as the archive holds them: the bytes of a format that stores bytes (tar,
// cpio, zip without its UTF-8 flag) unchanged, and the names of a format that stores Unicode (7z,
// pax, zip with the flag, Joliet) as UTF-8. The archive library converts a Unicode name to the
// character set of the thread's locale, and gives none where that fails; the walk's thread thus
// reads names in a UTF-8 locale, set for the walk's calls alone, since the process's locale is its
// owner's.
class Utf8Names {
public:
    Utf8Names() : previous_(Utf8Locale() != locale_t{} ? uselocale(Utf8Locale()) : locale_t{}) {}
    ~Utf8Names() {
        if (previous_ != locale_t{}) uselocale(previous_);
    }
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;

private:
    static locale_t Utf8Locale() {
        // Made once and kept for the process's life. Without it (no C.UTF-8 locale installed),
        // Unicode names that are not ASCII cannot be read: their members say so.
        static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
        return utf8;
    }

    locale_t previous_;
};

// The formats and compressions read. Filters that would run an outside program (lrzip, lzop,
// grzip) are left out: a hostile file must not start programs.
archive* NewReader(const std::vector<std::string>& passwords) {
    archive* reader = archive_read_new();
    if (reader == nullptr) return nullptr;
    archive_read_support_format_zip(reader);
    archive_read_support_format_7zip(reader);
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    archive_read_support_format_tar(reader);
    archive_read_support_format_cpio(reader);
    archive_read_support_format_iso9660(reader);
    archive_read_support_format_cab(reader);
    archive_read_support_format_ar(reader);
    archive_read_support_format_lha(reader);
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_filter_lzma(reader);
    archive_read_support_filter_lzip(reader);
    archive_read_support_filter_zstd(reader);
    archive_read_support_filter_lz4(reader);
    archive_read_support_filter_compress(reader);
    for (const std::string& password : passwords) archive_read_add_passphrase(reader, password.c_str());
    return reader;
}

}  // namespace

// One archive being read: the file, or a member of the level above held in memory.
struct ArchiveWalk::Level {
    ~Level() {
        if (reader != nullptr) archive_read_free(reader);
    }

    // The next header: the one read when the archive was recognised, then the archive's next.
    int TakeHeader(archive_entry** entry) {
        if (firstHeaderPending) {
            firstHeaderPending = false;
            *entry = firstEntry;
            return firstHeader;
        }
        return archive_read_next_header(reader, entry);
    }

    // Ends the archive: its next header is its end.
    void End() {
        firstHeaderPending = true;
        firstHeader = ARCHIVE_EOF;
    }

    archive* reader = nullptr;
    std::vector<std::string> path;  // of this archive: {} for the file
    std::vector<uint8_t> bytes;     // a nested archive's
    bool firstHeaderPending = false;
    int firstHeader = ARCHIVE_EOF;
    archive_entry* firstEntry = nullptr;
};

ArchiveWalk::ArchiveWalk(const ArchiveSettings& settings, int fd, uint64_t fileSize)
    : settings_(settings), fd_(fd) {
    settings_.depth = std::min(settings_.depth, kDeepestNesting);
    const uint64_t proportional = fileSize > UINT64_MAX / kDecompressionRatio ? UINT64_MAX : fileSize * kDecompressionRatio;
    budget_ = std::max(settings_.leastBudget, proportional);
}

ArchiveWalk::~ArchiveWalk() {
    levels_.clear();  // the readers before the file they read
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<ArchiveWalk> ArchiveWalk::Open(const char* fileName, const ArchiveSettings& settings) {
    // Only a regular file: a stream read for its format could not be examined again as a file,
    // and a device is never opened (pe/file_io_posix.cpp).
    struct stat info;
    if (::stat(fileName, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    int fd;
    do {
        fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    uint8_t start[2];
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::pread(fd, start, sizeof start, 0) < 0 ||
        StartsWithMz(start, static_cast<size_t>(info.st_size < 2 ? info.st_size : 2))) {
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<ArchiveWalk> walk(new ArchiveWalk(settings, fd, static_cast<uint64_t>(info.st_size)));
    auto level = std::make_unique<Level>();
    Utf8Names names;
    if (!walk->Start(*level)) return nullptr;
    walk->levels_.push_back(std::move(level));
    return walk;
}

bool ArchiveWalk::Start(Level& level) {
    level.reader = NewReader(settings_.passwords);
    if (level.reader == nullptr) return false;
    const int opened = level.path.empty() ? archive_read_open_fd(level.reader, fd_, kFileBlock)
                           : archive_read_open_memory(level.reader, level.bytes.data(), level.bytes.size());
    if (opened != ARCHIVE_OK) return false;
    level.firstHeader = archive_read_next_header(level.reader, &level.firstEntry);
    level.firstHeaderPending = true;
    // No format recognised (a file of another kind, or a lone compressed file): not an archive.
    // Nor is one without a single entry: a run of zero bytes reads as an empty tar archive, and
    // a file must not vanish from the output for that.
    if (level.firstHeader == ARCHIVE_EOF) return false;
    return level.firstHeader >= ARCHIVE_WARN || archive_format(level.reader) != 0;
}

bool ArchiveWalk::Charge(uint64_t bytes) {
    decompressed_ += std::min(bytes, UINT64_MAX - decompressed_);
    return decompressed_ <= budget_;
}

ArchiveWalk::Read ArchiveWalk::ReadMember(Level& level, archive_entry* entry, ArchiveMember& member) {
    const bool sizeDeclared = archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0;
    const uint64_t declared = sizeDeclared ? static_cast<uint64_t>(archive_entry_size(entry)) : 0;
    member.sizeKnown = sizeDeclared;
    member.size = declared;
    const auto refuse = [&](ErrorCode problem, std::string error) {
        member.bytes.clear();
        member.bytes.shrink_to_fit();
        member.problem = problem;
        member.error = std::move(error);
    };
    const auto overBudget = [&] {
        refuse(ErrorCode::kLimit, Formatted(kOverBudget, budget_));
        return Read::kWalkOver;
    };
    if (sizeDeclared && declared > settings_.largestMember) {
        // Passing over it may mean decompressing it (a compressed tar): it is charged in full.
        refuse(ErrorCode::kLimit, Formatted(kTooLarge, settings_.largestMember));
        return Charge(declared) ? Read::kGiven : overBudget();
    }
    std::vector<uint8_t>& bytes = member.bytes;
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            // Room for the declared length and one byte more, so that the end is seen at once;
            // else a piece that doubles. Never more than one byte past the limit.
            const uint64_t wanted = bytes.empty() && sizeDeclared ? declared + 1 : std::max<uint64_t>(kFirstPiece, 2 * bytes.size());
            const uint64_t room = std::min(wanted, settings_.largestMember + 1);
            if (room <= used) {
                refuse(ErrorCode::kLimit, Formatted(kTooLarge, settings_.largestMember));
                return Read::kGiven;
            }
            bytes.resize(static_cast<size_t>(room));
        }
        const la_ssize_t got = archive_read_data(level.reader, bytes.data() + used, bytes.size() - used);
        if (got == 0) break;
        if (got < 0) {
            const bool encrypted = archive_entry_is_data_encrypted(entry) != 0;
            const bool decryptable =
                (archive_read_format_capabilities(level.reader) & ARCHIVE_READ_FORMAT_CAPS_ENCRYPT_DATA) != 0;
            if (!encrypted) {
                refuse(ErrorCode::kMalformed, kUnreadableMember + LibraryText(level.reader));
            } else if (!decryptable) {
                refuse(ErrorCode::kUnsupported, kCannotDecrypt);
            } else {
                refuse(ErrorCode::kUnreadable, settings_.passwords.empty() ? kNoPasswordGiven : kNoPasswordOpens);
            }
            // After a fatal error the reader can do nothing more: its archive ends here.
            if (got == ARCHIVE_FATAL) level.End();
            return Read::kGiven;
        }
        if (!Charge(static_cast<uint64_t>(got))) return overBudget();
        used += static_cast<size_t>(got);
    }
    bytes.resize(used);
    member.sizeKnown = true;
    member.size = used;
    if (levels_.size() <= settings_.depth && !bytes.empty() && !StartsWithMz(bytes.data(), bytes.size())) {
        auto nested = std::make_unique<Level>();
        nested->path = member.path;
        nested->bytes = std::move(bytes);
        if (Start(*nested)) {
            levels_.push_back(std::move(nested));
            return Read::kPassedOver;
        }
        bytes = std::move(nested->bytes);
    }
    if (settings_.imagesOnly && !StartsWithMz(bytes.data(), bytes.size())) return Read::kPassedOver;
    return Read::kGiven;
}

bool ArchiveWalk::Next(ArchiveMember& member) {
    Utf8Names names;
    while (!levels_.empty()) {
        Level& level = *levels_.back();
        archive_entry* entry = nullptr;
        const int header = level.TakeHeader(&entry);
        if (header == ARCHIVE_EOF) {
            levels_.pop_back();
            continue;
        }
        member = ArchiveMember();
        if (header < ARCHIVE_WARN) {
            // A header that cannot be read ends its archive: past it nothing can be trusted.
            member.path = level.path;
            member.problem = ErrorCode::kMalformed;
            member.error = kDamaged + LibraryText(level.reader);
            levels_.pop_back();
            return true;
        }
        // Directories, links and devices hold no bytes to examine; a hard link's bytes are
        // those of the member it names, examined there.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
        member.path = level.path;
        const char* name = archive_entry_pathname(entry);
        member.path.emplace_back(name != nullptr ? name : "");
        if (name == nullptr) {
            member.problem = ErrorCode::kUnsupported;
            member.error = kNameUnreadable;
            return true;
        }
        switch (ReadMember(level, entry, member)) {
            case Read::kGiven:
                return true;
            case Read::kPassedOver:
                continue;
            case Read::kWalkOver:
                levels_.clear();
                return true;
        }
    }
    return false;
}

}  // namespace vantor
