// SPDX-License-Identifier: Apache-2.0
// The Windows build: mingw-w64 has no package of libtlsh, and Windows no API for TLSH.
#include "digest/similarity_hash.h"

namespace vantor {

namespace {

constexpr char kNoTlsh[] = "TLSH is not available in the Windows build";

}  // namespace

struct TlshHash::State {};

TlshHash::TlshHash() {}
TlshHash::~TlshHash() = default;
void TlshHash::Update(const uint8_t*, size_t) {}
SimilarityHash TlshHash::Finish() { return {"", kNoTlsh, ErrorCode::kUnsupported}; }

}  // namespace vantor
