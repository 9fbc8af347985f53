// SPDX-License-Identifier: Apache-2.0
#include "json/signatures_json.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "json/file_scope.h"
#include "json/image_facts_json.h"
#include "pe/authentihash.h"
#include "pe/signatures.h"

namespace vantor {

namespace {

// The signatures of the file being described, and the digests of it that they name.
struct SignatureState {
    bool outOfMemory = false;
    SignatureList list;
    std::unique_ptr<Authentihash> authentihash;
};

// The digests besides SHA-1 and SHA-256 that an image may be signed with.
const std::string kFurtherDigests[] = {"md5", "sha224", "sha384", "sha512"};

std::string Hex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text;
}

// A serial number as hexadecimal digits of its magnitude, "-" before a negative one.
std::string SerialText(const std::vector<uint8_t>& serial, bool negative) {
    return (negative ? "-" : "") + (serial.empty() ? std::string("00") : Hex(serial));
}

// The output budget of the list of signatures (ObjectWriter::Objects), with the certificates,
// countersignatures and nested signatures inside: a signed image lists one or two signatures and a
// chain of a few certificates, some kilobytes. The caps (64 signatures of 64 certificates, names of
// 1 KiB) allow tens of MB of text, as one certificate or name carried again and again would make.
constexpr uint64_t kSignaturesBudget = uint64_t{4} << 20;

void WriteSigner(const SignerRecord& signer, ObjectWriter& object) {
    if (signer.certificateFound) object.Member("subject", signer.subject);
    object.Member("issuer", signer.issuer);
    object.Member("serial", SerialText(signer.serial, signer.serialNegative));
    object.Member("digest_algorithm", signer.digestAlgorithm);
    if (signer.hasAuthenticatedAttributes) object.Member("message_digest_matches", signer.messageDigestMatches);
    object.Member("signature_verifies", signer.signatureVerifies);
}

void WriteCertificate(const CertificateRecord& certificate, ObjectWriter& object) {
    object.Member("subject", certificate.subject);
    object.Member("issuer", certificate.issuer);
    object.Member("serial", SerialText(certificate.serial, certificate.serialNegative));
    object.Member("not_before", certificate.notBefore);
    object.Member("not_after", certificate.notAfter);
    object.Member("sha1", Hex(certificate.sha1));
    object.Member("sha256", Hex(certificate.sha256));
}

void WriteCountersignature(const Countersignature& countersignature, ObjectWriter& object) {
    object.Member("kind", countersignature.kind == Countersignature::Kind::kPkcs9 ? "pkcs9" : "rfc3161");
    if (!countersignature.error.empty()) {
        object.Error(countersignature.code, countersignature.error);
        return;
    }
    if (!countersignature.time.empty()) object.Member("time", countersignature.time);
    object.Member("digest_algorithm", countersignature.digestAlgorithm);
    object.Member("digest_matches", countersignature.digestMatches);
    object.Object("signer", [&](ObjectWriter& signer) { WriteSigner(countersignature.signer, signer); });
}

const AuthentihashDigest* ComputedDigest(const std::string& algorithm) {
    const SignatureState& state = FileScope::Of<SignatureState>();
    if (!state.authentihash) return nullptr;
    for (const AuthentihashDigest& digest : state.authentihash->Digests()) {
        if (digest.algorithm == algorithm && !digest.value.empty()) return &digest;
    }
    return nullptr;
}

void WriteSignature(const Signature& signature, ObjectWriter& object) {
    if (!signature.error.empty()) {
        object.Error(signature.code, signature.error);
        return;
    }
    object.Member("digest_algorithm", signature.digestAlgorithm);
    object.Member("signed_digest", Hex(signature.signedDigest));
    // Left out for an algorithm this build does not compute: not known is not a match.
    if (const AuthentihashDigest* computed = ComputedDigest(signature.digestAlgorithm)) {
        object.Member("digest_matches", computed->value == signature.signedDigest);
    }
    object.Member("page_hashes", !signature.pageHashAlgorithm.empty());
    if (!signature.pageHashAlgorithm.empty()) object.Member("page_hash_algorithm", signature.pageHashAlgorithm);
    object.Object("signer", [&](ObjectWriter& signer) {
        WriteSigner(signature.signer, signer);
        if (signature.hasProgramName) signer.Member("program_name", signature.programName);
        if (signature.hasUrl) signer.Member("url", signature.url);
    });
    object.Objects("certificates", signature.certificates, WriteCertificate);
    if (signature.certificatesCapped) object.Member("certificates_capped", true);
    object.Objects("countersignatures", signature.countersignatures, WriteCountersignature);
    if (signature.countersignaturesCapped) object.Member("countersignatures_capped", true);
    // The budget is shared by the lists above: once one stops, so do the lists after it, and
    // the last one tells whether any did.
    const bool whole = object.Objects("nested", signature.nested, WriteSignature);
    if (signature.nestedCapped) object.Member("nested_capped", true);
    object.Cut(whole, kSignaturesBudget);
}

}  // namespace

void StartSignatures(const PeFile& pe) {
    SignatureState& state = FileScope::Of<SignatureState>();
    try {
        ReadSignatures(pe, state.list);
        // SHA-1 and SHA-256 for every image, signed or not (the digests that catalogs and
        // allow-lists key on), and another digest a signature names when it is one that signing
        // tools offer: each costs a pass of hashing over the whole file, so a table that names
        // every algorithm the library knows must not buy a dozen.
        std::vector<std::string> algorithms = {"sha1", "sha256"};
        for (const std::string& algorithm : SignedDigestAlgorithms(state.list)) {
            if (std::find(std::begin(kFurtherDigests), std::end(kFurtherDigests), algorithm) != std::end(kFurtherDigests)) {
                algorithms.push_back(algorithm);
            }
        }
        state.authentihash = std::make_unique<Authentihash>(pe, algorithms);
        JoinContentScan(*state.authentihash);
    } catch (const std::bad_alloc&) {
        state = SignatureState{};
        state.outOfMemory = true;
    }
}

void WriteSignatures(const PeFile& pe, ObjectWriter& member) {
    const SignatureState& state = FileScope::Of<SignatureState>();
    if (state.outOfMemory) {
        member.Error(ErrorCode::kOutOfMemory, ObjectWriter::kOutOfMemory);
        return;
    }
    const ContentScan& scan = ScanOnce(pe);
    if (!scan.error.empty()) {
        member.Error(scan.error == ObjectWriter::kOutOfMemory ? ErrorCode::kOutOfMemory : ErrorCode::kUnreadable,
                     scan.error);
        return;
    }
    Json authentihash = Json::object();
    for (const AuthentihashDigest& digest : state.authentihash->Digests()) authentihash[digest.algorithm] = Hex(digest.value);
    member.Member("authentihash", authentihash);
    const bool whole = member.Objects("entries", state.list.signatures, WriteSignature, kSignaturesBudget);
    if (state.list.capped) member.Member("capped", true);
    member.Cut(whole, kSignaturesBudget);
}

}  // namespace vantor
