// SPDX-License-Identifier: Apache-2.0
// The signatures of the attribute certificate table: each PKCS#7 SignedData entry, the signatures
// nested in it, its countersignatures and the certificates it carries, each checked for internal
// consistency (does the signer's signature verify, do the digests it holds match what they name).
// No trust decision is made: whether a certificate chains to a trusted root is not asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/error_code.h"
#include "pe/pe_file.h"

namespace vantor {

// A signer, as its SignerInfo names it, and the checks of its signature.
struct SignerRecord {
    std::string subject;  // of the signer's certificate; empty when the signature does not carry it
    bool certificateFound = false;
    std::string issuer;           // from the SignerInfo
    std::vector<uint8_t> serial;  // big-endian magnitude
    bool serialNegative = false;
    std::string digestAlgorithm;  // the SignerInfo's
    // Authenticated attributes present: their message digest is compared with the digest of the
    // signed content, and the signature is over them; otherwise it is over the content itself.
    bool hasAuthenticatedAttributes = false;
    bool messageDigestMatches = false;
    bool signatureVerifies = false;  // false also when the certificate or algorithm is missing
};

struct CertificateRecord {
    std::string subject;
    std::string issuer;
    std::vector<uint8_t> serial;
    bool serialNegative = false;
    std::string notBefore;  // "YYYY-MM-DDTHH:MM:SSZ"; empty when the certificate's time is unreadable
    std::string notAfter;
    std::vector<uint8_t> sha1;  // thumbprints: digests of the whole certificate
    std::vector<uint8_t> sha256;
};

struct Countersignature {
    enum class Kind { kPkcs9, kRfc3161 };
    Kind kind = Kind::kPkcs9;
    std::string error;  // set when it does not parse; the fields below are then unset
    ErrorCode code = ErrorCode::kMalformed;
    SignerRecord signer;
    std::string time;             // the signing time (PKCS#9) or the token's time (RFC 3161); empty when absent
    std::string digestAlgorithm;  // of the digest it holds of the stamped signature
    bool digestMatches = false;   // that digest equals the stamped signature's
};

struct Signature {
    std::string error;  // set when the entry or blob cannot be read; the fields below are then unset
    ErrorCode code = ErrorCode::kMalformed;
    std::string digestAlgorithm;  // of the image digest it signs
    std::vector<uint8_t> signedDigest;
    std::string pageHashAlgorithm;  // "sha1" or "sha256" when the signature carries page hashes
    SignerRecord signer;
    bool hasProgramName = false;  // the signing statement's (SpcSpOpusInfo) program name and URL
    std::string programName;
    bool hasUrl = false;
    std::string url;
    std::vector<CertificateRecord> certificates;  // in the order carried
    bool certificatesCapped = false;
    std::vector<Countersignature> countersignatures;
    bool countersignaturesCapped = false;
    std::vector<Signature> nested;  // the nested signatures of its unsigned attributes
    bool nestedCapped = false;
};

struct SignatureList {
    std::vector<Signature> signatures;  // one per entry of the table, in table order
    bool capped = false;                // the table, or the signatures nested in it, passed a cap
};

// Output stays bounded whatever the table declares: a signed image carries one entry with one
// nested signature, two or three countersignatures and a chain of a few certificates.
constexpr uint32_t kMaximumSignatures = 64;               // all entries and nested signatures together
constexpr uint32_t kMaximumNestingDepth = 4;              // a nested signature's own nested ones, and so on
constexpr uint32_t kMaximumSignatureCertificates = 64;    // listed per signature
constexpr uint32_t kMaximumCountersignatures = 8;         // per signature
constexpr uint32_t kMaximumSignatureBytes = 4u << 20;     // of one entry: the parsed form takes several times that
// Names, program names and URLs are cut to this many bytes (a real name takes a few dozen): the
// lists above times a name of megabytes would pass the 64 MiB an output line may take.
constexpr size_t kMaximumSignatureText = 1024;

// The short names of the digest algorithms the signatures name, for the authentihash to compute.
std::vector<std::string> SignedDigestAlgorithms(const SignatureList& list);

// Reads and checks every signature of the table. Always answers: faults are recorded on the
// signature they belong to.
void ReadSignatures(const PeFile& pe, SignatureList& list);

}  // namespace vantor
