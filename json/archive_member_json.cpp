// SPDX-License-Identifier: Apache-2.0
#include "json/archive_member_json.h"

#include "json/file_name_json.h"
#include "json/object_writer.h"
#include "json/value_sink.h"

namespace vantor {

namespace {

// `member` holds the path, outermost archive first, each part as text; `member_bytes`, when a part
// is not valid UTF-8, the exact bytes of every part in base64, so that one rule decodes them all.
void WriteMemberName(const PathChar* archiveFile, const ArchiveMember& member, ObjectWriter& object) {
    WriteFileName(archiveFile, object);
    if (member.path.empty()) return;  // the error of the archive itself
    std::vector<ShownFileName> parts;
    bool allText = true;
    for (const std::string& part : member.path) {
        parts.push_back(ShowName(part));
        allText = allText && parts.back().base64.empty();
    }
    object.Array("member", parts, [](const ShownFileName& part) { return Json(part.text); });
    if (!allText) {
        object.Array("member_bytes", member.path, [](const std::string& part) { return Json(Base64(part)); });
    }
    if (member.sizeKnown) object.Member("member_size", member.size);
}

}  // namespace

bool DescribeMember(const PathChar* archiveFile, const ArchiveMember& member, const Questions& questions,
                    ValueSink& sink) {
    const auto writeName = [&](ObjectWriter& object) { WriteMemberName(archiveFile, member, object); };
    if (!member.problem) {
        return DescribeBytes(member.bytes.data(), member.bytes.size(), writeName, questions, sink);
    }
    ObjectWriter object(sink);
    writeName(object);
    object.Error(*member.problem, BytesAsText(member.error.c_str()));
    object.End();
    return false;
}

FileDescription DescribeMember(const PathChar* archiveFile, const ArchiveMember& member, const Questions& questions) {
    FileDescription description;
    JsonTextSink sink(description.json);
    description.loaded = DescribeMember(archiveFile, member, questions, sink);
    return description;
}

}  // namespace vantor
