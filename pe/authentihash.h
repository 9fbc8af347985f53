// SPDX-License-Identifier: Apache-2.0
// The image's own digest as a signature names it (the authentihash): the digest of the file's
// bytes less three parts that signing writes, so that signing does not change it. Computed by the
// content scan's one pass (pe/content_scan.h), for each digest algorithm asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pe/content_scan.h"
#include "pe/pe_file.h"

namespace vantor {

struct AuthentihashDigest {
    std::string algorithm;       // the digest's short name: "sha1", "sha256", "md5", ...
    std::vector<uint8_t> value;  // empty until the scan has finished
};

// The bytes hashed are the whole file, in file order, except:
// - the optional header's CheckSum field (4 bytes);
// - the certificate table's entry of the data directories (8 bytes), where the optional header
//   holds one (NumberOfRvaAndSizes above 4);
// - the certificate table itself, as that entry places it, cut at the file's end.
// Bytes between or after sections, and after the certificate table, are hashed like any other:
// a signature covers everything it does not hold itself. A file without a certificate table whose
// length is no multiple of 8 is hashed as if zeros padded it to one, since signing pads it so
// before it appends the table: its digest is then the one a signature would name.
class Authentihash : public ContentConsumer {
public:
    // `algorithms` are short names the cryptographic library knows ("sha1", "sha256", ...); an
    // unknown name is left out of Digests().
    Authentihash(const PeFile& pe, const std::vector<std::string>& algorithms);
    ~Authentihash() override;
    Authentihash(const Authentihash&) = delete;
    Authentihash& operator=(const Authentihash&) = delete;

    void Consume(uint32_t offset, const uint8_t* bytes, uint32_t count) override;
    void Finish() override;

    // One digest per known algorithm, in the order asked; values set once Finish has run.
    const std::vector<AuthentihashDigest>& Digests() const { return digests_; }

private:
    struct Range {
        uint32_t begin;
        uint32_t end;
    };
    struct Hashers;

    void Hash(const uint8_t* bytes, uint32_t count);

    std::vector<Range> skipped_;  // sorted, disjoint, inside the file
    bool padToEight_ = false;
    uint32_t fileSize_ = 0;
    std::vector<AuthentihashDigest> digests_;
    std::unique_ptr<Hashers> hashers_;
};

}  // namespace vantor
