// SPDX-License-Identifier: Apache-2.0
// Parsing and verifying are the cryptographic library's: it decodes the DER, computes digests and
// checks signatures. This file only walks the structures, and checks every pointer it is given,
// since most parts of a signature are optional.
#include "pe/signatures.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include <openssl/asn1.h>
#include <openssl/asn1t.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>

#include "pe/certificates.h"
#include "pe/crypto_init.h"
#include "pe/message_text.h"
#include "pe/text_encoding.h"

// The structures of the signed content and of the signer's statement, which the library does not
// know, declared through its own template machinery.
namespace {

// A type OID followed by an optional value of any type. Both the data field of
// SpcIndirectDataContent and each entry of the page-hash moniker's serialized SET decode to it,
// and the OID decides how the value is read.
struct SpcAttributeTypeAndOptionalValue {
    ASN1_OBJECT* type;
    ASN1_TYPE* value;
};
// The template lists the fields in the struct's order. ASN1_OPT leaves value null when the
// encoding ends after the OID.
ASN1_SEQUENCE(SpcAttributeTypeAndOptionalValue) = {
    ASN1_SIMPLE(SpcAttributeTypeAndOptionalValue, type, ASN1_OBJECT),
    ASN1_OPT(SpcAttributeTypeAndOptionalValue, value, ASN1_ANY),
} ASN1_SEQUENCE_END(SpcAttributeTypeAndOptionalValue)

// SpcIndirectDataContent: what the image is and its digest (a DigestInfo, the library's X509_SIG).
struct SpcIndirectDataContent {
    // Its OID tells PageHashAlgorithm whether the signed content describes a PE image with page
    // hashes.
    SpcAttributeTypeAndOptionalValue* data;
    // Read takes the digest algorithm and the digest out of this field with X509_SIG_get0.
    X509_SIG* messageDigest;
};
ASN1_SEQUENCE(SpcIndirectDataContent) = {
    ASN1_SIMPLE(SpcIndirectDataContent, data, SpcAttributeTypeAndOptionalValue),
    ASN1_SIMPLE(SpcIndirectDataContent, messageDigest, X509_SIG),
} ASN1_SEQUENCE_END(SpcIndirectDataContent)

struct SpcString {
    // The library sets type to the index of the alternative it decoded: 0 for unicode and 1 for
    // ascii. ASN1_CHOICE requires the selector field to be named type, and SpcStringText uses it
    // to pick the union member.
    int type;
    union {
        ASN1_BMPSTRING* unicode;
        ASN1_IA5STRING* ascii;
    } value;
};
// The two alternatives are told apart by context tags [0] and [1]. The tags are implicit, so each
// replaces the string's own tag.
ASN1_CHOICE(SpcString) = {
    ASN1_IMP_OPT(SpcString, value.unicode, ASN1_BMPSTRING, 0),
    ASN1_IMP_OPT(SpcString, value.ascii, ASN1_IA5STRING, 1),
} ASN1_CHOICE_END(SpcString)

struct SpcSerializedObject {
    ASN1_OCTET_STRING* classId;
    ASN1_OCTET_STRING* serializedData;
};
ASN1_SEQUENCE(SpcSerializedObject) = {
    ASN1_SIMPLE(SpcSerializedObject, classId, ASN1_OCTET_STRING),
    ASN1_SIMPLE(SpcSerializedObject, serializedData, ASN1_OCTET_STRING),
} ASN1_SEQUENCE_END(SpcSerializedObject)

struct SpcLink {
    // Holds the index of the decoded alternative, which matches kSpcLinkUrl and kSpcLinkMoniker
    // below. Index 2 (file) has no constant, as nothing here reads that alternative.
    int type;
    union {
        ASN1_IA5STRING* url;
        SpcSerializedObject* moniker;
        SpcString* file;
    } value;
};
// These must follow the order of the alternatives in the template below, because the library
// numbers them by position.
constexpr int kSpcLinkUrl = 0;
constexpr int kSpcLinkMoniker = 1;
// The file alternative is tagged explicitly because SpcString is itself a CHOICE, and ASN.1 does
// not allow an implicit tag on a CHOICE.
ASN1_CHOICE(SpcLink) = {
    ASN1_IMP_OPT(SpcLink, value.url, ASN1_IA5STRING, 0),
    ASN1_IMP_OPT(SpcLink, value.moniker, SpcSerializedObject, 1),
    ASN1_EXP_OPT(SpcLink, value.file, SpcString, 2),
} ASN1_CHOICE_END(SpcLink)

// SpcPeImageData: the image's flags and, with page hashes, the moniker that holds them.
struct SpcPeImageData {
    // The flags may be absent. PageHashAlgorithm reads only file, which sits under explicit tag
    // [0].
    ASN1_BIT_STRING* flags;
    SpcLink* file;
};
ASN1_SEQUENCE(SpcPeImageData) = {
    ASN1_OPT(SpcPeImageData, flags, ASN1_BIT_STRING),
    ASN1_EXP_OPT(SpcPeImageData, file, SpcLink, 0),
} ASN1_SEQUENCE_END(SpcPeImageData)

// SpcSpOpusInfo: the signing statement's program name and URL.
struct SpcSpOpusInfo {
    // Both fields are optional. ReadStatement sets hasProgramName and hasUrl only for the fields
    // present.
    SpcString* programName;
    SpcLink* moreInfo;
};
ASN1_SEQUENCE(SpcSpOpusInfo) = {
    ASN1_EXP_OPT(SpcSpOpusInfo, programName, SpcString, 0),
    ASN1_EXP_OPT(SpcSpOpusInfo, moreInfo, SpcLink, 1),
} ASN1_SEQUENCE_END(SpcSpOpusInfo)

}  // namespace

namespace vantor {

namespace {

// The OIDs are kept in dotted form because IsOid compares them against OBJ_obj2txt's numeric
// output, so the library never needs to know them.
constexpr char kSpcIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kSpcPeImageDataOid[] = "1.3.6.1.4.1.311.2.1.15";
constexpr char kSpcSpOpusInfoOid[] = "1.3.6.1.4.1.311.2.1.12";
constexpr char kNestedSignatureOid[] = "1.3.6.1.4.1.311.2.4.1";
constexpr char kRfc3161CountersignatureOid[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kPkcs9CountersignatureOid[] = "1.2.840.113549.1.9.6";
constexpr char kSigningTimeOid[] = "1.2.840.113549.1.9.5";
constexpr char kPageHashesSha1Oid[] = "1.3.6.1.4.1.311.2.3.1";
constexpr char kPageHashesSha256Oid[] = "1.3.6.1.4.1.311.2.3.2";
// The class of the moniker that carries page hashes.
constexpr uint8_t kPageHashesClassId[] = {0xa6, 0xb5, 0x86, 0xd5, 0xb4, 0xa1, 0x24, 0x66,
                                          0xae, 0x05, 0xa2, 0x17, 0xda, 0x8e, 0x60, 0xd6};

// This is the only certificate type handed to the PKCS#7 parser. Entries of any other type become
// error entries with kUnsupported.
constexpr uint16_t kCertificateTypePkcsSignedData = 2;
// Each table entry starts with this header, and its dwLength counts the header, so the blob's size
// is dwLength minus this.
constexpr uint32_t kHeaderSize = sizeof(WIN_CERTIFICATE_HEADER);

// These formats take the entry's 1-based position, and for kNotPkcs7 also its type, through
// MessageText.
constexpr char kNotPkcs7[] = "Certificate %u is of type %u, not a PKCS#7 signature";
constexpr char kTooLarge[] = "Certificate %u is larger than the 4 MiB a signature may take here";
constexpr char kUnreadable[] = "Certificate %u cannot be read";
constexpr char kNotSignedData[] = "The signature is not a PKCS#7 SignedData";
constexpr char kNoIndirectData[] = "The signature does not sign an image digest (SpcIndirectDataContent)";
constexpr char kNoSignerInfo[] = "The signature has no SignerInfo";
constexpr char kNestingTooDeep[] = "The signature is nested deeper than 4 levels";
constexpr char kNotTimeStamp[] = "The time stamp is not a SignedData holding a TSTInfo";
constexpr char kNoCountersigner[] = "The countersignature has no SignerInfo";

// Turns a free function given as a template argument into a deleter type, so an Owned pointer
// carries no function pointer with it.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* pointer) const { Free(pointer); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

// OPENSSL_free is a macro, so it is wrapped to give a function whose address can be a template
// argument.
void FreeOpenSslBytes(unsigned char* bytes) { OPENSSL_free(bytes); }
// These stacks own their elements: pop_free frees each element and then the stack itself.
void FreeTypes(ASN1_SEQUENCE_ANY* types) { sk_ASN1_TYPE_pop_free(types, ASN1_TYPE_free); }
void FreeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }

// A structure of the templates above, decoded from its DER; null when the bytes are not one.
struct ItemFreer {
    // ASN1_item_free walks the structure through its template, so the deleter must carry the same
    // item the value was decoded with.
    const ASN1_ITEM* item;
    void operator()(void* value) const { ASN1_item_free(static_cast<ASN1_VALUE*>(value), item); }
};
template <typename T>
using Decoded = std::unique_ptr<T, ItemFreer>;

using OwnedPkcs7 = Owned<PKCS7, PKCS7_free>;
using OwnedBio = Owned<BIO, BIO_free_all>;
using OwnedMdContext = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using OwnedBytes = Owned<unsigned char, FreeOpenSslBytes>;

// The bytes of an ASN1_STRING (and its kin), empty for none.
struct Bytes {
    const unsigned char* data = nullptr;
    size_t size = 0;
};
// A null string and a string of length zero or less both give the empty Bytes, so callers test
// only data or size.
Bytes BytesOf(const ASN1_STRING* string) {
    if (string == nullptr || ASN1_STRING_length(string) <= 0) return {};
    return {ASN1_STRING_get0_data(string), static_cast<size_t>(ASN1_STRING_length(string))};
}

template <typename T>
Decoded<T> Decode(const ASN1_ITEM* item, Bytes der) {
    const unsigned char* at = der.data;
    // ASN1_item_d2i moves at past what it parsed, so any bytes after the first complete structure
    // are ignored. Null data skips the call and yields a null result.
    ASN1_VALUE* value = der.data != nullptr ? ASN1_item_d2i(nullptr, &at, static_cast<long>(der.size), item) : nullptr;
    // unique_ptr never calls its deleter on null, so a failed decode needs only the null test that
    // callers make.
    return Decoded<T>(reinterpret_cast<T*>(value), ItemFreer{item});
}

bool IsOid(const ASN1_OBJECT* object, const char* oid) {
    if (object == nullptr) return false;
    char text[80];
    // The final argument 1 asks for the dotted number even when the library knows a name, so the
    // test also works for OIDs it has never registered.
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    // A length at or above the buffer's size means the text was cut, and such an OID never
    // matches.
    return length > 0 && static_cast<size_t>(length) < sizeof text && std::strcmp(text, oid) == 0;
}

// The algorithm's short name in lower case ("sha256"), or its dotted number when the library does not know it.
std::string AlgorithmName(const ASN1_OBJECT* object) {
    if (object == nullptr) return "";
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        if (const char* name = OBJ_nid2sn(nid)) {
            std::string lower = name;
            // tolower is given an unsigned char value because a negative char lies outside its
            // domain.
            for (char& letter : lower) letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            return lower;
        }
    }
    char text[80];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<size_t>(length) < sizeof text ? text : "";
}

// Returns null when the algorithm is missing or the library has no digest for it. DigestEquals and
// SignatureVerifies then report false rather than failing.
const EVP_MD* DigestOf(const X509_ALGOR* algorithm) {
    return algorithm != nullptr && algorithm->algorithm != nullptr ? EVP_get_digestbyobj(algorithm->algorithm) : nullptr;
}

bool DigestEquals(const EVP_MD* md, Bytes content, Bytes expected) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (md == nullptr || EVP_Digest(content.data, content.size, digest, &size, md, nullptr) != 1) return false;
    // Comparing sizes first turns an absent or wrong-length expected digest into a mismatch. An
    // empty expected value never matches, because every digest has at least one byte.
    return expected.size == size && std::memcmp(digest, expected.data, size) == 0;
}

bool SignatureVerifies(EVP_PKEY* key, const EVP_MD* md, Bytes signedBytes, Bytes signature) {
    OwnedMdContext context(EVP_MD_CTX_new());
    // The && chain stops at the first failing test. EVP_DigestVerify therefore runs only after the
    // context has been set up with the key and digest, and OwnedMdContext frees the context on
    // every path.
    return key != nullptr && md != nullptr && context && signedBytes.data != nullptr && signature.data != nullptr &&
           EVP_DigestVerifyInit(context.get(), nullptr, md, nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), signature.data, signature.size, signedBytes.data, signedBytes.size) == 1;
}

// Valid UTF-8 of the bytes, cut to kMaximumSignatureText bytes at a character's start.
std::string BoundedText(const void* bytes, size_t size) {
    // ByteView's size is 32 bits, so a longer input is cut before it is repaired.
    std::string text = RepairedUtf8(
        ByteView{static_cast<const uint8_t*>(bytes), static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX))});
    if (text.size() > kMaximumSignatureText) {
        size_t end = kMaximumSignatureText;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

// A distinguished name as RFC 2253 writes it, most specific part first, in UTF-8.
std::string NameText(const X509_NAME* name) {
    if (name == nullptr) return "";
    OwnedBio bio(BIO_new(BIO_s_mem()));
    // XN_FLAG_RFC2253 would escape bytes at or above 0x80. Clearing ASN1_STRFLGS_ESC_MSB leaves
    // them raw, so UTF-8 names stay readable, which is why the result goes through BoundedText.
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) return "";
    char* text = nullptr;
    // A memory BIO's data is not NUL-terminated, so only the returned size bounds it.
    const long size = BIO_get_mem_data(bio.get(), &text);
    if (size <= 0 || text == nullptr) return "";
    // Any bytes a string of the certificate declares pass through: keep the text valid UTF-8.
    return BoundedText(text, static_cast<size_t>(size));
}

std::string TimeText(const ASN1_TIME* time) {
    std::tm parts{};
    // ASN1_TIME_to_tm accepts both UTCTime and GeneralizedTime and fills a broken-down UTC time. A
    // null or malformed time yields the empty string.
    if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "";
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the additions. The trailing Z marks the
    // time as UTC.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

void SetSerial(const ASN1_INTEGER* serial, std::vector<uint8_t>& bytes, bool& negative) {
    const Bytes value = BytesOf(serial);
    bytes.assign(value.data, value.data + value.size);
    // The library stores an INTEGER's magnitude and marks a negative value by its type, so the
    // sign is kept apart from the bytes. A null serial gives no bytes and negative set to false.
    negative = serial != nullptr && ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER;
}

CertificateRecord CertificateOf(const X509* certificate) {
    CertificateRecord record;
    record.subject = NameText(X509_get_subject_name(certificate));
    record.issuer = NameText(X509_get_issuer_name(certificate));
    SetSerial(X509_get0_serialNumber(certificate), record.serial, record.serialNegative);
    record.notBefore = TimeText(X509_get0_notBefore(certificate));
    record.notAfter = TimeText(X509_get0_notAfter(certificate));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Each fingerprint is a digest of the certificate's whole DER encoding. A failed digest leaves
    // its vector empty.
    if (X509_digest(certificate, EVP_sha1(), digest, &size) == 1) record.sha1.assign(digest, digest + size);
    if (X509_digest(certificate, EVP_sha256(), digest, &size) == 1) record.sha256.assign(digest, digest + size);
    return record;
}

// Each value of each attribute of the given type, in order.
std::vector<const ASN1_TYPE*> AttributeValues(const STACK_OF(X509_ATTRIBUTE) * attributes, const char* oid) {
    std::vector<const ASN1_TYPE*> values;
    for (int index = 0; index < sk_X509_ATTRIBUTE_num(attributes); ++index) {
        X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, index);
        if (attribute == nullptr || !IsOid(X509_ATTRIBUTE_get0_object(attribute), oid)) continue;
        for (int value = 0; value < X509_ATTRIBUTE_count(attribute); ++value) {
            if (const ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attribute, value)) values.push_back(type);
        }
    }
    return values;
}

// The DER of a value that is a SEQUENCE, as the library keeps it; empty for any other type.
Bytes SequenceBytes(const ASN1_TYPE* value) {
    // Countersignatures, nested signatures and the SPC structures all arrive as ANY values of
    // SEQUENCE type. The library keeps their whole encoding, tag and length included, so the bytes
    // can go straight back into a d2i call.
    if (value == nullptr || value->type != V_ASN1_SEQUENCE) return {};
    return BytesOf(value->value.sequence);
}

// The SignerInfo's checks against the content it signs. The signer's certificate is looked up
// among `certificates` by the issuer and serial number the SignerInfo names.
SignerRecord CheckSigner(PKCS7_SIGNER_INFO* signer, STACK_OF(X509) * certificates, Bytes content) {
    SignerRecord record;
    // A PKCS#7 SignerInfo names its certificate by issuer and serial number. Both are reported
    // even when no certificate matches them.
    const PKCS7_ISSUER_AND_SERIAL* issuerAndSerial = signer->issuer_and_serial;
    if (issuerAndSerial != nullptr) {
        record.issuer = NameText(issuerAndSerial->issuer);
        SetSerial(issuerAndSerial->serial, record.serial, record.serialNegative);
    }
    X509* certificate = nullptr;
    if (certificates != nullptr && issuerAndSerial != nullptr && issuerAndSerial->issuer != nullptr &&
        issuerAndSerial->serial != nullptr) {
        // The match requires both the issuer and the serial to be equal. The certificate found
        // remains owned by the stack.
        certificate = X509_find_by_issuer_and_serial(certificates, issuerAndSerial->issuer, issuerAndSerial->serial);
    }
    if (certificate != nullptr) {
        record.certificateFound = true;
        record.subject = NameText(X509_get_subject_name(certificate));
    }
    record.digestAlgorithm = signer->digest_alg != nullptr ? AlgorithmName(signer->digest_alg->algorithm) : "";
    const EVP_MD* md = DigestOf(signer->digest_alg);

    // With authenticated attributes the signature is over their DER (as a SET), and they hold
    // the content's digest; without, it is over the content.
    OwnedBytes attributesDer;
    Bytes signedBytes = content;
    // sk_X509_ATTRIBUTE_num gives -1 for a null stack, so absent attributes count as none.
    record.hasAuthenticatedAttributes = sk_X509_ATTRIBUTE_num(signer->auth_attr) > 0;
    if (record.hasAuthenticatedAttributes) {
        // PKCS7_digest_from_attributes finds the messageDigest attribute. If it is absent, the
        // expected digest is empty and the result is a mismatch.
        record.messageDigestMatches = DigestEquals(md, content, BytesOf(PKCS7_digest_from_attributes(signer->auth_attr)));
        unsigned char* der = nullptr;
        // PKCS7_ATTR_VERIFY encodes the attributes under the SET tag, not the implicit [0] they
        // carry inside the SignerInfo, and that is the form the signature covers. attributesDer
        // takes ownership of the buffer the library allocates.
        const int size = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(signer->auth_attr), &der,
                                       ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
        attributesDer.reset(der);
        // A failed encoding leaves signedBytes empty, which SignatureVerifies rejects.
        signedBytes = size > 0 && der != nullptr ? Bytes{der, static_cast<size_t>(size)} : Bytes{};
    }
    // Without a certificate there is no key to check with, so signatureVerifies keeps its default.
    if (certificate != nullptr) {
        record.signatureVerifies =
            SignatureVerifies(X509_get0_pubkey(certificate), md, signedBytes, BytesOf(signer->enc_digest));
    }
    // A failed check leaves its reasons on the thread's error queue; the record says all there is.
    ERR_clear_error();
    return record;
}

// The SignerInfos of a SignedData, after checking that it is one.
STACK_OF(PKCS7_SIGNER_INFO) * SignerInfos(PKCS7* pkcs7) {
    // PKCS7_type_is_signed checks only the content type, so the union member is also tested for
    // null before it is used.
    if (pkcs7 == nullptr || !PKCS7_type_is_signed(pkcs7) || pkcs7->d.sign == nullptr) return nullptr;
    return pkcs7->d.sign->signer_info;
}

PKCS7* Pkcs7From(Bytes der) {
    const unsigned char* at = der.data;
    return der.data != nullptr ? d2i_PKCS7(nullptr, &at, static_cast<long>(der.size)) : nullptr;
}

// An older-form countersignature: a SignerInfo whose content is the stamped signature's value.
Countersignature Pkcs9Countersignature(const ASN1_TYPE* value, STACK_OF(X509) * certificates, Bytes stamped) {
    Countersignature countersignature;
    countersignature.kind = Countersignature::Kind::kPkcs9;
    // The attribute's value is the SignerInfo's own DER. A SignerInfo holds no certificates, so
    // the countersigner is looked up among the outer SignedData's certificates.
    const Bytes der = SequenceBytes(value);
    const unsigned char* at = der.data;
    Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free> signer(
        der.data != nullptr ? d2i_PKCS7_SIGNER_INFO(nullptr, &at, static_cast<long>(der.size)) : nullptr);
    if (!signer) {
        countersignature.error = kNoCountersigner;
        ERR_clear_error();
        return countersignature;
    }
    // stamped is the outer signer's signature value, so messageDigestMatches tells whether the
    // countersignature covers exactly that value.
    countersignature.signer = CheckSigner(signer.get(), certificates, stamped);
    countersignature.digestAlgorithm = countersignature.signer.digestAlgorithm;
    countersignature.digestMatches = countersignature.signer.messageDigestMatches;
    for (const ASN1_TYPE* time : AttributeValues(signer->auth_attr, kSigningTimeOid)) {
        // UTCTime and GeneralizedTime share the library's ASN1_TIME form, so either one is read
        // through value.utctime. The first value of either type is kept.
        if (time->type == V_ASN1_UTCTIME || time->type == V_ASN1_GENERALIZEDTIME) {
            countersignature.time = TimeText(time->value.utctime);
            break;
        }
    }
    return countersignature;
}

// A time-stamp token is CMS SignedData, parsed as such: a token may carry certificate choices
// that the older PKCS#7 form does not know.
SignerRecord CheckTokenSigner(CMS_ContentInfo* token, CMS_SignerInfo* signer, Bytes content) {
    SignerRecord record;
    ASN1_OCTET_STRING* keyIdentifier = nullptr;
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // The signer may be identified by key identifier or by issuer and serial. Only the latter
    // produce text here, so a signer named by key identifier leaves the issuer empty.
    if (CMS_SignerInfo_get0_signer_id(signer, &keyIdentifier, &issuer, &serial) == 1) {
        record.issuer = NameText(issuer);
        if (serial != nullptr) SetSerial(serial, record.serial, record.serialNegative);
    }
    // CMS_get1_certs returns a new stack that holds its own references and is freed on return. The
    // certificate found is used only before then.
    Owned<STACK_OF(X509), FreeCertificates> certificates(CMS_get1_certs(token));
    X509* certificate = nullptr;
    for (int index = 0; index < sk_X509_num(certificates.get()) && certificate == nullptr; ++index) {
        X509* candidate = sk_X509_value(certificates.get(), index);
        // CMS_SignerInfo_cert_cmp returns 0 on a match and handles both kinds of signer
        // identifier.
        if (candidate != nullptr && CMS_SignerInfo_cert_cmp(signer, candidate) == 0) certificate = candidate;
    }
    if (certificate != nullptr) {
        record.certificateFound = true;
        record.subject = NameText(X509_get_subject_name(certificate));
    }
    X509_ALGOR* digestAlgorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &digestAlgorithm, nullptr);
    record.digestAlgorithm = digestAlgorithm != nullptr ? AlgorithmName(digestAlgorithm->algorithm) : "";
    const EVP_MD* md = DigestOf(digestAlgorithm);
    record.hasAuthenticatedAttributes = CMS_signed_get_attr_count(signer) > 0;
    if (record.hasAuthenticatedAttributes) {
        const auto* digest = static_cast<const ASN1_OCTET_STRING*>(
            CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));
        record.messageDigestMatches = DigestEquals(md, content, BytesOf(digest));
        if (certificate != nullptr) {
            // set1 gives the SignerInfo its own reference to the certificate.
            // CMS_SignerInfo_verify needs that reference to check the signature over the signed
            // attributes.
            CMS_SignerInfo_set1_signer_cert(signer, certificate);
            record.signatureVerifies = CMS_SignerInfo_verify(signer) == 1;
        }
    } else if (certificate != nullptr) {
        // Without signed attributes, the signature is over the content itself and is checked
        // directly with the certificate's key.
        record.signatureVerifies =
            SignatureVerifies(X509_get0_pubkey(certificate), md, content, BytesOf(CMS_SignerInfo_get0_signature(signer)));
    }
    ERR_clear_error();
    return record;
}

// A time-stamp token: a SignedData of its own whose TSTInfo holds the stamped signature's digest.
Countersignature Rfc3161Countersignature(const ASN1_TYPE* value, Bytes stamped) {
    Countersignature countersignature;
    countersignature.kind = Countersignature::Kind::kRfc3161;
    const Bytes der = SequenceBytes(value);
    const unsigned char* at = der.data;
    Owned<CMS_ContentInfo, CMS_ContentInfo_free> token(
        der.data != nullptr ? d2i_CMS_ContentInfo(nullptr, &at, static_cast<long>(der.size)) : nullptr);
    const bool signedTstInfo = token && OBJ_obj2nid(CMS_get0_type(token.get())) == NID_pkcs7_signed &&
                               OBJ_obj2nid(CMS_get0_eContentType(token.get())) == NID_id_smime_ct_TSTInfo;
    // CMS_get0_content points at the token's eContent octets, which hold the TSTInfo's DER and
    // stay owned by token.
    ASN1_OCTET_STRING** content = signedTstInfo ? CMS_get0_content(token.get()) : nullptr;
    const Bytes infoDer = content != nullptr ? BytesOf(*content) : Bytes{};
    const unsigned char* infoAt = infoDer.data;
    Owned<TS_TST_INFO, TS_TST_INFO_free> info(
        infoDer.data != nullptr ? d2i_TS_TST_INFO(nullptr, &infoAt, static_cast<long>(infoDer.size)) : nullptr);
    // Signers are looked at only when a TSTInfo was decoded. sk_num of null is -1, so a missing
    // stack also counts as having no signer.
    STACK_OF(CMS_SignerInfo)* signers = info ? CMS_get0_SignerInfos(token.get()) : nullptr;
    if (!info || sk_CMS_SignerInfo_num(signers) < 1) {
        countersignature.error = kNotTimeStamp;
        ERR_clear_error();
        return countersignature;
    }
    countersignature.time = TimeText(TS_TST_INFO_get_time(info.get()));
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    const X509_ALGOR* imprintAlgorithm = imprint != nullptr ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    if (imprintAlgorithm != nullptr) {
        countersignature.digestAlgorithm = AlgorithmName(imprintAlgorithm->algorithm);
        // The imprint must be the digest of stamped, the outer signer's signature value, computed
        // with the imprint's own algorithm.
        countersignature.digestMatches =
            DigestEquals(DigestOf(imprintAlgorithm), stamped, BytesOf(TS_MSG_IMPRINT_get_msg(imprint)));
    }
    // Only the token's first SignerInfo is checked, and what it signs is the TSTInfo's DER rather
    // than the outer signature.
    countersignature.signer = CheckTokenSigner(token.get(), sk_CMS_SignerInfo_value(signers, 0), infoDer);
    return countersignature;
}

// Reads each table entry's SignedData and, through ReadNested, the signatures nested in its
// signer's unsigned attributes. One reader serves all the entries, so count_ bounds table and
// nested signatures together against kMaximumSignatures.
class SignatureReader {
public:
    explicit SignatureReader(SignatureList& list) : list_(list) {}

    // Parses one SignedData blob; `depth` is 0 for a table entry.
    Signature Read(Bytes der, uint32_t depth) {
        Signature signature;
        // The count rises before parsing, so blobs that fail to parse also count towards the
        // limit.
        ++count_;
        OwnedPkcs7 pkcs7(Pkcs7From(der));
        if (!pkcs7 || SignerInfos(pkcs7.get()) == nullptr) {
            signature.error = kNotSignedData;
            ERR_clear_error();
            return signature;
        }
        STACK_OF(PKCS7_SIGNER_INFO)* signers = SignerInfos(pkcs7.get());
        PKCS7* content = pkcs7->d.sign->contents;
        const Bytes indirectData =
            content != nullptr && IsOid(content->type, kSpcIndirectDataOid) ? SequenceBytes(content->d.other) : Bytes{};
        const auto indirect = Decode<SpcIndirectDataContent>(ASN1_ITEM_rptr(SpcIndirectDataContent), indirectData);
        const X509_ALGOR* digestAlgorithm = nullptr;
        const ASN1_OCTET_STRING* digest = nullptr;
        if (indirect && indirect->messageDigest != nullptr) X509_SIG_get0(indirect->messageDigest, &digestAlgorithm, &digest);
        if (!indirect || digestAlgorithm == nullptr || digest == nullptr) {
            signature.error = kNoIndirectData;
            ERR_clear_error();
            return signature;
        }
        // This test comes after the content checks, so a blob lacking both reports the missing
        // image digest.
        if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) {
            signature.error = kNoSignerInfo;
            return signature;
        }
        signature.digestAlgorithm = AlgorithmName(digestAlgorithm->algorithm);
        const Bytes signedDigest = BytesOf(digest);
        signature.signedDigest.assign(signedDigest.data, signedDigest.data + signedDigest.size);
        signature.pageHashAlgorithm = PageHashAlgorithm(indirect->data);

        STACK_OF(X509)* certificates = pkcs7->d.sign->cert;
        for (int index = 0; index < sk_X509_num(certificates); ++index) {
            // Certificates past the limit are not read, and certificatesCapped records that some
            // were dropped.
            if (signature.certificates.size() == kMaximumSignatureCertificates) {
                signature.certificatesCapped = true;
                break;
            }
            if (const X509* certificate = sk_X509_value(certificates, index)) {
                signature.certificates.push_back(CertificateOf(certificate));
            }
        }

        // An image signature signs the content's value, without its SEQUENCE's tag and length.
        PKCS7_SIGNER_INFO* signer = sk_PKCS7_SIGNER_INFO_value(signers, 0);
        // The first SignerInfo is taken as the image's signer, and any others are not read.
        signature.signer = CheckSigner(signer, certificates, ContentOctets(indirectData));
        ReadStatement(signer, signature);
        ReadCountersignatures(signer, certificates, signature);
        // This runs last because it may recurse into Read, which raises the shared count.
        ReadNested(signer, depth, signature);
        ERR_clear_error();
        return signature;
    }

    bool Full() const { return count_ >= kMaximumSignatures; }

private:
    static Bytes ContentOctets(Bytes der) {
        const unsigned char* at = der.data;
        long length = 0;
        int tag = 0;
        int objectClass = 0;
        if (der.data == nullptr ||
            (ASN1_get_object(&at, &length, &tag, &objectClass, static_cast<long>(der.size)) & 0x80) != 0) {
            return {};
        }
        return {at, static_cast<size_t>(length)};
    }

    static std::string PageHashAlgorithm(const SpcAttributeTypeAndOptionalValue* data) {
        if (data == nullptr || !IsOid(data->type, kSpcPeImageDataOid)) return "";
        const auto image = Decode<SpcPeImageData>(ASN1_ITEM_rptr(SpcPeImageData), SequenceBytes(data->value));
        // Page hashes appear only in a moniker link. A URL or file link gives no algorithm.
        if (!image || image->file == nullptr || image->file->type != kSpcLinkMoniker) return "";
        const SpcSerializedObject* moniker = image->file->value.moniker;
        const Bytes classId = BytesOf(moniker != nullptr ? moniker->classId : nullptr);
        if (classId.size != sizeof kPageHashesClassId || std::memcmp(classId.data, kPageHashesClassId, classId.size) != 0) {
            return "";
        }
        // The serialized data is a SET of typed values; the type names the page hashes' digest.
        const Bytes serialized = BytesOf(moniker->serializedData);
        const unsigned char* at = serialized.data;
        Owned<ASN1_SEQUENCE_ANY, FreeTypes> values(
            serialized.data != nullptr ? d2i_ASN1_SET_ANY(nullptr, &at, static_cast<long>(serialized.size)) : nullptr);
        for (int index = 0; index < sk_ASN1_TYPE_num(values.get()); ++index) {
            const auto value = Decode<SpcAttributeTypeAndOptionalValue>(
                ASN1_ITEM_rptr(SpcAttributeTypeAndOptionalValue), SequenceBytes(sk_ASN1_TYPE_value(values.get(), index)));
            // The first entry with a page-hash OID decides the result.
            if (value && IsOid(value->type, kPageHashesSha1Oid)) return "sha1";
            if (value && IsOid(value->type, kPageHashesSha256Oid)) return "sha256";
        }
        return "";
    }

    static std::string SpcStringText(const SpcString* string) {
        if (string == nullptr) return "";
        // Type 0 is the BMPString alternative and 1 the IA5String one, following the template's
        // order.
        const ASN1_STRING* text = string->type == 0 ? string->value.unicode : string->value.ascii;
        unsigned char* utf8 = nullptr;
        // ASN1_STRING_to_UTF8 converts either string type into a buffer it allocates, and owned
        // frees that buffer on every path.
        const int size = text != nullptr ? ASN1_STRING_to_UTF8(&utf8, text) : -1;
        OwnedBytes owned(utf8);
        if (size < 0 || utf8 == nullptr) return "";
        return BoundedText(utf8, static_cast<size_t>(size));
    }

    static void ReadStatement(PKCS7_SIGNER_INFO* signer, Signature& signature) {
        // Only the first value of the first matching attribute is decoded.
        const std::vector<const ASN1_TYPE*> values = AttributeValues(signer->auth_attr, kSpcSpOpusInfoOid);
        if (values.empty()) return;
        const auto statement = Decode<SpcSpOpusInfo>(ASN1_ITEM_rptr(SpcSpOpusInfo), SequenceBytes(values.front()));
        if (!statement) return;
        if (statement->programName != nullptr) {
            signature.hasProgramName = true;
            signature.programName = SpcStringText(statement->programName);
        }
        const SpcLink* link = statement->moreInfo;
        // Only a URL link gives text. A moniker or file link leaves hasUrl false.
        if (link != nullptr && link->type == kSpcLinkUrl && link->value.url != nullptr) {
            const Bytes url = BytesOf(link->value.url);
            signature.hasUrl = true;
            signature.url = BoundedText(url.data, url.size);
        }
    }

    static void ReadCountersignatures(PKCS7_SIGNER_INFO* signer, STACK_OF(X509) * certificates, Signature& signature) {
        // What a countersignature stamps is the signer's signature value.
        const Bytes stamped = BytesOf(signer->enc_digest);
        // add drops any countersignature past kMaximumCountersignatures and marks the signature as
        // capped.
        auto add = [&](Countersignature countersignature) {
            if (signature.countersignatures.size() == kMaximumCountersignatures) {
                signature.countersignaturesCapped = true;
                return;
            }
            signature.countersignatures.push_back(std::move(countersignature));
        };
        // PKCS#9 countersignatures are added before RFC 3161 ones. The output is therefore ordered
        // by kind rather than by attribute position, and the cap falls on the later kind first.
        for (const ASN1_TYPE* value : AttributeValues(signer->unauth_attr, kPkcs9CountersignatureOid)) {
            add(Pkcs9Countersignature(value, certificates, stamped));
        }
        for (const ASN1_TYPE* value : AttributeValues(signer->unauth_attr, kRfc3161CountersignatureOid)) {
            add(Rfc3161Countersignature(value, stamped));
        }
    }

    void ReadNested(PKCS7_SIGNER_INFO* signer, uint32_t depth, Signature& signature) {
        for (const ASN1_TYPE* value : AttributeValues(signer->unauth_attr, kNestedSignatureOid)) {
            // Full is checked before each nested value, so the cap also marks the whole list as
            // capped.
            if (Full()) {
                signature.nestedCapped = true;
                list_.capped = true;
                return;
            }
            // depth is 0 for a table entry. A nested signature that would reach
            // kMaximumNestingDepth is stored as a kLimit error instead of being read, and it still
            // counts towards the total.
            if (depth + 1 >= kMaximumNestingDepth) {
                Signature tooDeep;
                tooDeep.error = kNestingTooDeep;
                tooDeep.code = ErrorCode::kLimit;
                signature.nested.push_back(std::move(tooDeep));
                ++count_;
                continue;
            }
            signature.nested.push_back(Read(SequenceBytes(value), depth + 1));
        }
    }

    // A reference, so the list must outlive the reader. ReadSignatures keeps both in one scope.
    SignatureList& list_;
    uint32_t count_ = 0;
};

}  // namespace

// Collects each distinct digest algorithm across the signature tree, using an explicit stack
// instead of recursion. Signatures are popped from the back, so for top-level A (sha1) then B
// (sha256) the result is sha256, sha1. Empty names, from signatures that failed early, are
// skipped.
std::vector<std::string> SignedDigestAlgorithms(const SignatureList& list) {
    std::vector<std::string> names;
    std::vector<const Signature*> pending;
    for (const Signature& signature : list.signatures) pending.push_back(&signature);
    while (!pending.empty()) {
        const Signature* signature = pending.back();
        pending.pop_back();
        if (!signature->digestAlgorithm.empty() &&
            std::find(names.begin(), names.end(), signature->digestAlgorithm) == names.end()) {
            names.push_back(signature->digestAlgorithm);
        }
        // Children are pushed after their parent is recorded, so a parent's algorithm always comes
        // before those of its nested signatures.
        for (const Signature& nested : signature->nested) pending.push_back(&nested);
    }
    return names;
}

void ReadSignatures(const PeFile& pe, SignatureList& list) {
    // The library is initialised before any parsing call.
    InitializeCrypto();
    CertificateTable table;
    const bool walked = ReadCertificateTable(pe, table);
    // A file with no table yields an empty list. Any other failed walk still reads the entries
    // found before the failure and then appends an error entry.
    if (!walked && table.errorCode == ErrorCode::kAbsent) return;
    SignatureReader reader(list);
    std::vector<uint8_t> blob;
    for (size_t index = 0; index < table.certificates.size(); ++index) {
        const WIN_CERTIFICATE_HEADER& header = table.certificates[index];
        // Entries are numbered from 1 in messages.
        const auto number = static_cast<uint32_t>(index + 1);
        // The limit is checked before each entry. Once it is reached, the remaining entries are
        // not listed at all.
        if (reader.Full()) {
            list.capped = true;
            break;
        }
        Signature signature;
        const uint32_t size = header.dwLength - kHeaderSize;  // the walk checked dwLength >= 8
        if (header.wCertificateType != kCertificateTypePkcsSignedData) {
            signature.error = MessageText(kNotPkcs7, number, unsigned{header.wCertificateType});
            signature.code = ErrorCode::kUnsupported;
        } else if (size > kMaximumSignatureBytes) {
            signature.error = MessageText(kTooLarge, number);
            signature.code = ErrorCode::kLimit;
        } else {
            // One buffer is reused across entries. resize keeps its capacity, so only a larger
            // entry reallocates.
            blob.resize(size);
            // The walk checked that the entry lies inside the table, and the table inside the file.
            if (!pe.ReadAt(table.fileOffsets[index] + kHeaderSize, blob.data(), size)) {
                signature.error = MessageText(kUnreadable, number);
                signature.code = ErrorCode::kUnreadable;
            } else {
                // Table entries are read at depth 0, which leaves room for the nesting allowed by
                // kMaximumNestingDepth.
                signature = reader.Read(Bytes{blob.data(), blob.size()}, 0);
            }
        }
        list.signatures.push_back(std::move(signature));
    }
    // A table walk that stopped at its own cap marks the list as capped too.
    if (table.capped) list.capped = true;
    // The error entry comes last, after every entry the walk did find.
    if (!walked) {
        Signature failed;
        failed.error = table.error;
        failed.code = table.errorCode;
        list.signatures.push_back(std::move(failed));
    }
}

}  // namespace vantor
