// SPDX-License-Identifier: Apache-2.0
#include "pe/error_code.h"

namespace vantor {

// An ErrorCode cast from an integer outside the enumerators matches no case below and gets the
// name of kMalformed.
const char* ErrorCodeName(ErrorCode code) {
    switch (code) {
        case ErrorCode::kAbsent: return "absent";
        case ErrorCode::kMalformed: return "malformed";
        case ErrorCode::kOutsideFile: return "outside_file";
        case ErrorCode::kLimit: return "limit";
        case ErrorCode::kUnreadable: return "unreadable";
        case ErrorCode::kOutOfMemory: return "out_of_memory";
        case ErrorCode::kUnsupported: return "unsupported";
    }
    // The literals live for the whole program, so callers may keep any returned pointer.
    return "malformed";  // not reached: every enumerator is named above
}

}  // namespace vantor
