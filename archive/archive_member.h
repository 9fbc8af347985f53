// SPDX-License-Identifier: Apache-2.0
// One member of an archive, as the archive walk hands it over: its place in the archive, its
// bytes, or why they could not be had. Apart from the walk (archive/archive_walk.h), which needs
// the archive library, so that the JSON writer of a member does not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/error_code.h"

namespace vantor {

struct ArchiveMember {
    // The member's path in its archive, after the paths of the archives it lies in, outermost
    // first: {"a.dll"} at the top, {"inner.zip", "a.dll"} one archive down. Exact bytes, which
    // need not be UTF-8. An error of a whole archive carries that archive's path ({} for the
    // archive the walk opened).
    std::vector<std::string> path;
    // The member's length in bytes, when known: the bytes read, or the length its header gives
    // for a member that was not read.
    bool sizeKnown = false;
    uint64_t size = 0;
    std::vector<uint8_t> bytes;  // the member's bytes, when there is no `problem`
    // Why the member, or its archive from it on, gives no bytes: kMalformed (the archive breaks
    // its format's rules here), kLimit (a stated limit refused the member, or ended the walk),
    // kUnreadable (encrypted, and no password given opens it), kUnsupported (a method or an
    // encryption the archive library cannot read).
    std::optional<ErrorCode> problem;
    std::string error;  // what went wrong, beside `problem`; never a password
};

}  // namespace vantor
