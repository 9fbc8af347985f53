// SPDX-License-Identifier: Apache-2.0
// Why a part of an image could not be read, as a small closed set that programs can test, beside
// the error text that people read. Each reader's error carries one.
#pragma once

#include <string>

namespace vantor {

enum class ErrorCode {
    kAbsent,       // the image has no such part
    kMalformed,    // the part is there but breaks its format's rules
    kOutsideFile,  // the part, or what it points at, lies outside the file
    kLimit,        // a limit of ours cut it
    kUnreadable,   // reading the file failed
    kOutOfMemory,  // memory ran out
    kUnsupported,  // this build cannot answer it
};
constexpr ErrorCode kErrorCodes[] = {ErrorCode::kAbsent,     ErrorCode::kMalformed,   ErrorCode::kOutsideFile,
                                     ErrorCode::kLimit,      ErrorCode::kUnreadable,  ErrorCode::kOutOfMemory,
                                     ErrorCode::kUnsupported};

// The code's name as vantor-json writes it: "absent", "malformed", "outside_file", "limit",
// "unreadable", "out_of_memory", "unsupported".
const char* ErrorCodeName(ErrorCode code);

// Why a part could not be read: its code and a sentence that names the field and the value.
struct ReadError {
    ErrorCode code;
    std::string message;
};

}  // namespace vantor
