// SPDX-License-Identifier: Apache-2.0
// The Windows build's `signatures`: Debian has no OpenSSL for mingw-w64, and a second reader on
// the platform's CryptoAPI would answer the same questions with different code paths to keep in
// agreement; the question says it cannot be answered here.
#include "json/signatures_json.h"

namespace vantor {

namespace {

constexpr char kUnavailable[] = "This build does not read signatures";

}  // namespace

void StartSignatures(const PeFile&) {}

void WriteSignatures(const PeFile&, ObjectWriter& member) { member.Error(ErrorCode::kUnsupported, kUnavailable); }

}  // namespace vantor
