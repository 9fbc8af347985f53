// SPDX-License-Identifier: Apache-2.0
// The vantor-json object of one member of an archive (archive/archive_member.h).
#pragma once

#include "archive/archive_member.h"
#include "json/json_report.h"

namespace vantor {

// The member's object: `file` (the archive, as a file's object names its file), `member`, the
// member's path, `member_size`, then what DescribeBytes writes for its bytes, or its `error` and
// `code` when it gave none.
FileDescription DescribeMember(const PathChar* archiveFile, const ArchiveMember& member, const Questions& questions);
// The same object written to any sink; whether the member's bytes loaded as an image.
bool DescribeMember(const PathChar* archiveFile, const ArchiveMember& member, const Questions& questions,
                    ValueSink& sink);

}  // namespace vantor
