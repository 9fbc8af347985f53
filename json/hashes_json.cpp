// SPDX-License-Identifier: Apache-2.0
#include "json/hashes_json.h"

#include <memory>
#include <new>
#include <string>

#include "digest/file_hashes.h"
#include "json/file_scope.h"
#include "json/image_facts_json.h"

namespace vantor {

namespace {

// Text of the `cut` member, written when the section consumer stopped hashing before the last
// section.
constexpr char kSectionsCut[] =
    "The sections' raw data adds up to more than twice the file's size: the sections past that are not hashed";
constexpr char kSectionNotHashed[] = "Not hashed: the sections before it hash twice the file's size";

// The consumers of the file being described.
struct HashesOfFile {
    // Both consumers are joined to the shared scan by JoinHashesToScan and read by WriteHashes.
    // Both are null when `outOfMemory` is set.
    std::unique_ptr<FileHashConsumer> file;
    std::unique_ptr<SectionHashConsumer> sections;
    bool outOfMemory = false;
};

// A similarity hash as its text, or as an object of its error and code.
void SimilarityMember(ObjectWriter& member, const char* name, const SimilarityHash& hash) {
    if (hash.error.empty()) {
        member.Member(name, hash.value);
        return;
    }
    member.ObjectOrError(name, [&](ObjectWriter& error) { error.Error(hash.code, hash.error); });
}

Json SectionJson(const IMAGE_SECTION_HEADER& header, const SectionHashes& hashes) {
    Json section = {{"name", SectionName(header)}};
    if (hashes.hashed) {
        section["md5"] = hashes.md5;
        section["sha256"] = hashes.sha256;
    } else {
        // A section left unhashed gets an error and a limit code in place of its digests.
        section["error"] = kSectionNotHashed;
        section["code"] = ErrorCodeName(ErrorCode::kLimit);
    }
    return section;
}

}  // namespace

void JoinHashesToScan(const PeFile& pe) {
    HashesOfFile& hashesOfFile = FileScope::Of<HashesOfFile>();
    try {
        hashesOfFile.file = std::make_unique<FileHashConsumer>(pe);
        hashesOfFile.sections = std::make_unique<SectionHashConsumer>(pe);
    } catch (const std::bad_alloc&) {
        // Resetting drops a file consumer that may already have been made, so neither consumer is
        // joined to the scan. WriteHashes then reports out of memory without dereferencing either
        // one.
        hashesOfFile = HashesOfFile{};
        hashesOfFile.outOfMemory = true;
        return;
    }
    JoinContentScan(*hashesOfFile.file);
    JoinContentScan(*hashesOfFile.sections);
}

void WriteHashes(const PeFile& pe, ObjectWriter& member) {
    const HashesOfFile& hashesOfFile = FileScope::Of<HashesOfFile>();
    const ContentScan& scan = ScanOnce(pe);
    // Memory failures are checked first, whether they came from the joining or from the scan. Any
    // other scan error is reported as unreadable, whatever the scan's own error code.
    if (hashesOfFile.outOfMemory || scan.error == ObjectWriter::kOutOfMemory) {
        member.Error(ErrorCode::kOutOfMemory, ObjectWriter::kOutOfMemory);
        return;
    }
    if (!scan.error.empty()) {
        member.Error(ErrorCode::kUnreadable, scan.error);
        return;
    }
    const FileHashConsumer& file = *hashesOfFile.file;
    member.Member("md5", file.md5);
    member.Member("sha1", file.sha1);
    member.Member("sha256", file.sha256);
    SimilarityMember(member, "ssdeep", file.ssdeep);
    SimilarityMember(member, "tlsh", file.tlsh);
    const SectionHashConsumer& sections = *hashesOfFile.sections;
    Json list = Json::array();
    // Entry i of the consumer's list is paired with section header i.
    for (size_t index = 0; index < sections.sections.size(); ++index) {
        list.push_back(SectionJson(pe.sectionHeaders[index], sections.sections[index]));
    }
    member.Member("sections", list);
    if (sections.cut) member.Member("cut", kSectionsCut);
}

}  // namespace vantor
