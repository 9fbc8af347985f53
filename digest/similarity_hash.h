// SPDX-License-Identifier: Apache-2.0
// The similarity hashes that triage groups files by, of bytes given in pieces: ssdeep (our own,
// digest/ssdeep.cpp, giving python3-ssdeep's hashes) and TLSH (from libtlsh, the library
// python3-tlsh uses). Windows has no libtlsh nor an API of its own for TLSH: there it says so with
// kUnsupported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "pe/error_code.h"

namespace vantor {

// A hash as the library writes it, or why there is none.
struct SimilarityHash {
    std::string value;  // empty when `error` is set
    std::string error;
    ErrorCode code = ErrorCode::kAbsent;
};

// ssdeep's context-triggered piecewise hash, "blocksize:hash:hash". Every input has one. One pass,
// a fixed state of about 2 KiB whatever the input's size, time linear in it. An input of 4 GiB or
// more cannot be declared (vantor-json refuses files of 2 GiB or more before any hash: `limit`).
class SsdeepHash {
public:
    // `totalSize`, the number of bytes that will be given, bounds the block sizes followed: those
    // above the one it chooses are never needed. Finish fails (kUnreadable) when another number of
    // bytes was given. Throws std::bad_alloc.
    explicit SsdeepHash(uint32_t totalSize);
    ~SsdeepHash();
    SsdeepHash(const SsdeepHash&) = delete;
    SsdeepHash& operator=(const SsdeepHash&) = delete;

    void Update(const uint8_t* bytes, size_t count);
    SimilarityHash Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// TLSH, as 70 upper-case hexadecimal digits without a version prefix, as Debian's libtlsh and
// python3-tlsh write it. Inputs of fewer than 256 bytes, or whose bytes vary too little, have
// none (kAbsent).
class TlshHash {
public:
    TlshHash();  // throws std::bad_alloc
    ~TlshHash();
    TlshHash(const TlshHash&) = delete;
    TlshHash& operator=(const TlshHash&) = delete;

    void Update(const uint8_t* bytes, size_t count);
    SimilarityHash Finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantor
