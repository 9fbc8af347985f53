// SPDX-License-Identifier: Apache-2.0
// vantor-json's `signatures`: one table of crafted images (the authentihash's bounds, the table's
// faults) and of the images that tests/signing/sign_images.py signs with osslsigncode, whose
// folder ctest names in VANTOR_SIGNED_IMAGES. What the peers say of the same images is checked in
// the real-world stage (tests/realworld/signatures_agreement.py).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/image_builder.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace {

using vantor::builder::ImageBuilder;
using Json = nlohmann::ordered_json;
using testing_support::FirstDifference;
using testing_support::RunJsonTool;
using testing_support::TemporaryPath;
using testing_support::ToolIsWindowsProgram;
using testing_support::WriteImage;

// The certificate table is entry 4 of the optional header's data directory; SignatureEntry finds
// it by multiplying this index by 8, the size of each offset-and-size pair.
constexpr uint32_t kCertificateEntry = 4;
// The 4-byte PE signature, the 20-byte file header, then 64 bytes into the optional header: 0x80 +
// 4 + 20 + 64 = 0xD8, the CheckSum field that the authentihash skips.
constexpr uint32_t kCheckSumField = 0x80 + 4 + 20 + 64;  // the builder's PE header lies at 0x80
// The one section's raw data runs from 0x400 for 0x200 bytes, so crafted tables start right after
// it.
constexpr uint32_t kTable = 0x600;                       // where the crafted tables start
// The whole `signatures` member that a build without signature support writes, compared as dumped
// text.
constexpr char kUnsupported[] = R"({"error":"This build does not read signatures","code":"unsupported"})";

// Parsing is called with exceptions off, so output that is not JSON becomes a discarded value
// instead of throwing. Any result that is not an object with `signatures` becomes a marker string,
// so later comparisons fail and show it.
Json SignaturesOf(const std::vector<uint8_t>& image) {
    const std::string path = TemporaryPath();
    EXPECT_TRUE(WriteImage(path, image));
    const Json object = Json::parse(RunJsonTool({"--only", "signatures", path}).output, nullptr, false);
    return object.is_object() && object.contains("signatures") ? object["signatures"] : Json("no member signatures");
}

// One section of 0x200 raw bytes at 0x400, then the table's bytes at 0x600 when there are any.
std::vector<uint8_t> Image(const std::vector<uint8_t>& table = {}, uint32_t fileSize = kTable) {
    ImageBuilder image;
    image.AddSection(".text", 0x1000, 0x200, 0x400, 0x200);
    image.Place(0x400, std::vector<uint8_t>(0x200, 0x90));
    // An unsigned image ends at 0x600 unless a larger size is asked for; Image({}, 0x603) is 0x603
    // bytes long. With a table, the file always reaches at least the table's end.
    image.fileSize = std::max<uint32_t>(fileSize, kTable + static_cast<uint32_t>(table.size()));
    if (!table.empty()) {
        image.Place(kTable, table);
        // The directory entry is set only for a non-empty table, so Image() has no certificate
        // table at all.
        image.SetDataDirectory(kCertificateEntry, kTable, static_cast<uint32_t>(table.size()));
    }
    return image.Build();
}

// A WIN_CERTIFICATE entry: its 8-byte header and `content`, padded to 8 bytes.
std::vector<uint8_t> Entry(uint16_t type, const std::vector<uint8_t>& content) {
    // The header's length counts the 8 header bytes and the content but not the padding. For
    // example, 5 content bytes give a length of 13 in a 16-byte entry.
    const auto length = static_cast<uint32_t>(8 + content.size());
    const uint16_t revision = 0x0200;
    // Rounds up to a multiple of 8 and zero-fills, so the padding bytes are zeros.
    std::vector<uint8_t> entry((length + 7) & ~uint32_t{7});
    std::memcpy(entry.data(), &length, 4);
    std::memcpy(entry.data() + 4, &revision, 2);
    std::memcpy(entry.data() + 6, &type, 2);
    std::copy(content.begin(), content.end(), entry.begin() + 8);
    return entry;
}

// XOR with 0xFF flips every bit, so the byte always differs from what it was; the image is a copy,
// so the original stays intact.
std::vector<uint8_t> Changed(std::vector<uint8_t> image, uint32_t offset) {
    image[offset] ^= 0xFF;
    return image;
}

std::vector<uint8_t> Joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

TEST(SignaturesJson, AuthentihashCoversAllButWhatSigningWrites) {
    // A build that cannot read signatures has no authentihash to compare, so only its refusal is
    // checked.
    if (ToolIsWindowsProgram()) {
        EXPECT_EQ(SignaturesOf(Image()).dump(), kUnsupported);
        return;
    }
    // One type-2 entry with 24 content bytes makes a 32-byte table at 0x600. The content is no
    // real PKCS#7; only the authentihash is used here.
    const std::vector<uint8_t> signedImage = Image(Entry(2, std::vector<uint8_t>(24, 0xAB)));
    // Two sections with 0x100 bytes between their raw data.
    ImageBuilder gapped;
    // .text's raw data spans 0x400–0x500 and .data's spans 0x600–0x700, leaving 0x500–0x600
    // between them; 0x580 below falls inside that gap.
    gapped.AddSection(".text", 0x1000, 0x100, 0x400, 0x100);
    gapped.AddSection(".data", 0x2000, 0x100, 0x600, 0x100);
    gapped.fileSize = 0x700;
    const std::vector<uint8_t> gaps = gapped.Build();
    struct Pair {
        const char* name;
        std::vector<uint8_t> first;
        std::vector<uint8_t> second;
        bool same;  // whether the two must have the same authentihash
    };
    // kTable + 12 lies inside the entry's content, past its 8-byte header. 0x410 is inside .text's
    // raw data, and 0x3F0 is in the headers just before it. An unsigned 0x603-byte file should
    // hash like the 0x608-byte one, its zero-padded form.
    const std::vector<Pair> pairs = {
        {"the checksum field is left out", signedImage, Changed(signedImage, kCheckSumField), true},
        {"the table is left out", signedImage, Changed(signedImage, kTable + 12), true},
        {"a section's byte counts", signedImage, Changed(signedImage, 0x410), false},
        {"a header byte counts", signedImage, Changed(signedImage, 0x3F0), false},
        {"bytes between sections count", gaps, Changed(gaps, 0x580), false},
        {"data after the table counts", signedImage, Joined(signedImage, {0, 0, 0, 0, 0, 0, 0, 0}), false},
        // Signing pads an unsigned file to 8 bytes with zeros before it appends the table.
        {"an unsigned file is hashed as if padded to 8 bytes", Image({}, 0x603), Image({}, 0x608), true},
        {"a signed file is hashed as it is", Joined(signedImage, {1, 2, 3}), Joined(signedImage, {1, 2, 3, 0, 0, 0, 0, 0}),
         false},
    };
    for (const Pair& pair : pairs) {
        const Json first = SignaturesOf(pair.first);
        const Json second = SignaturesOf(pair.second);
        // Only the first image must have an authentihash. If the second lacks it, the equality
        // fails, which is wrong only for pairs expected to match.
        ASSERT_TRUE(first.contains("authentihash")) << pair.name << ": " << first.dump();
        EXPECT_EQ(first["authentihash"] == second["authentihash"], pair.same)
            << pair.name << ": " << first["authentihash"].dump() << " and " << second["authentihash"].dump();
    }
}

// --- the table, crafted and signed -------------------------------------------------------------

// What each signature shows, in the order the signatures nest (a nested one after its parent):
// "error:CODE", or the digest algorithm, then digest_matches, the signer's message_digest_matches
// and signature_verifies as 0 or 1, the page hashes' algorithm, and for each countersignature
// its kind, digest_matches and its signer's two checks. "capped" ends it when the list was cut.
void AddVerdicts(const Json& signatures, std::string& verdict) {
    for (const Json& signature : signatures) {
        // One verdict string is shared across recursion, so nested signatures are also separated
        // from their parent by a space.
        if (!verdict.empty()) verdict += ' ';
        if (signature.contains("error")) {
            // An entry with an error contributes only its code; its other members are not read.
            verdict += "error:" + signature["code"].get<std::string>();
            continue;
        }
        // Each boolean becomes 0 or 1, giving three digits such as "111" or "011". Missing
        // digest_matches or message_digest_matches read as 0, but signature_verifies must be
        // present as a boolean.
        auto checks = [](const Json& record, const Json& signer) {
            return std::to_string(record.value("digest_matches", false)) +
                   std::to_string(signer.value("message_digest_matches", false)) +
                   std::to_string(signer["signature_verifies"].get<bool>());
        };
        verdict += signature["digest_algorithm"].get<std::string>() + ":" + checks(signature, signature["signer"]);
        // page_hashes must be present; its algorithm is added only when page hashes exist.
        if (signature["page_hashes"].get<bool>()) verdict += ":pages-" + signature["page_hash_algorithm"].get<std::string>();
        if (signature.contains("certificates_capped")) verdict += ":certificates-capped";
        for (const Json& countersignature : signature["countersignatures"]) {
            verdict += "+" + countersignature["kind"].get<std::string>() + ":" +
                       checks(countersignature, countersignature["signer"]);
        }
        // Nested signatures follow their parent directly, giving the parent-then-child order
        // described above.
        AddVerdicts(signature["nested"], verdict);
    }
}

std::string Verdict(const Json& signatures) {
    // Without `entries`, the whole value is dumped, such as an error object or the marker string
    // from SignaturesOf, so a mismatch shows what came back. An empty `entries` array gives "",
    // the verdict for "no table".
    if (!signatures.contains("entries")) return signatures.dump();
    std::string verdict;
    AddVerdicts(signatures["entries"], verdict);
    if (signatures.contains("capped")) verdict += " capped";
    return verdict;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The bytes of the signed image's (one) table entry, its padding included.
std::vector<uint8_t> SignatureEntry(const std::vector<uint8_t>& image) {
    uint32_t peHeader = 0;
    // 0x3C holds the offset of the PE header.
    std::memcpy(&peHeader, image.data() + 0x3C, 4);
    uint16_t magic = 0;
    // The optional header's magic follows the 4-byte signature and the 20-byte file header.
    std::memcpy(&magic, image.data() + peHeader + 24, 2);
    // The data directory starts 96 bytes into a PE32 optional header (magic 0x10B) and 112 bytes
    // into a PE32+ one.
    const uint32_t directory = peHeader + 24 + (magic == 0x10B ? 96 : 112) + kCertificateEntry * 8;
    uint32_t offset = 0;
    uint32_t size = 0;
    std::memcpy(&offset, image.data() + directory, 4);
    std::memcpy(&size, image.data() + directory + 4, 4);
    // For the certificate table, the directory holds a file offset, not an RVA, and the size
    // covers the whole table.
    return std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + size);
}

TEST(SignaturesJson, EachSignatureIsCheckedAndEachFaultStaysWithItsEntry) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string verdict;
    };
    ImageBuilder beyond;
    beyond.AddSection(".text", 0x1000, 0x200, 0x400, 0x200);
    // The directory names 0x10 bytes at 0x600, but nothing is placed there and no file size is
    // set, so the table should be reported as outside the file.
    beyond.SetDataDirectory(kCertificateEntry, kTable, 0x10);
    std::vector<Case> cases = {
        {"no table", Image(), ""},
        {"a table beyond the file", beyond.Build(), "error:outside_file"},
        {"an entry shorter than its header", Image({4, 0, 0, 0, 0, 2, 2, 0}), "error:malformed"},
        {"an X.509 entry", Image(Entry(1, std::vector<uint8_t>(16, 0x30))), "error:unsupported"},
        {"a blob that is no PKCS#7", Image(Entry(2, std::vector<uint8_t>(16, 0x30))), "error:malformed"},
        {"a blob of more than 4 MiB", Image(Entry(2, std::vector<uint8_t>((4u << 20) + 8, 0x30))), "error:limit"},
    };

    const char* folder = std::getenv("VANTOR_SIGNED_IMAGES");
    // An empty variable counts as unset.
    const bool haveSigned = folder != nullptr && *folder != '\0';
    if (haveSigned) {
        auto signedImage = [&](const char* name) { return ReadAll(std::string(folder) + "/" + name); };
        const std::vector<Case> signedCases = {
            {"sha1.exe", signedImage("sha1.exe"), "sha1:111"},
            {"sha256.exe", signedImage("sha256.exe"), "sha256:111"},
            {"sha512.exe", signedImage("sha512.exe"), "sha512:111"},
            {"dual.exe", signedImage("dual.exe"), "sha1:111 sha256:111"},
            {"page-hashes.exe", signedImage("page-hashes.exe"), "sha256:111:pages-sha256"},
            {"rfc3161.exe", signedImage("rfc3161.exe"), "sha256:111+rfc3161:111"},
            {"pkcs9.exe", signedImage("pkcs9.exe"), "sha256:111+pkcs9:111"},
            {"gaps-signed.exe", signedImage("gaps-signed.exe"), "sha256:111"},
            {"odd-signed.exe", signedImage("odd-signed.exe"), "sha256:111"},
            {"many-certificates.exe", signedImage("many-certificates.exe"), "sha256:111:certificates-capped"},
            // Changed after signing: the image no longer matches its digest; the signature holds.
            {"tampered-section.exe", signedImage("tampered-section.exe"), "sha256:011"},
            {"appended.exe", signedImage("appended.exe"), "sha256:011"},
            // The signer's signature value changed: only that check fails.
            {"tampered-signature.exe", signedImage("tampered-signature.exe"), "sha256:110"},
            // The time stamp's own signature value changed: only its signer's check fails.
            {"tampered-timestamp.exe", signedImage("tampered-timestamp.exe"), "sha256:111+rfc3161:110"},
        };
        cases.insert(cases.end(), signedCases.begin(), signedCases.end());
        // The signature of sha256.exe moved into crafted tables: after a bad entry, and 65 times.
        const std::vector<uint8_t> signature = SignatureEntry(signedImage("sha256.exe"));
        cases.push_back({"a bad entry, then a signature",
                         Image(Joined(Entry(2, std::vector<uint8_t>(16, 0x30)), signature)), "error:malformed sha256:011"});
        std::vector<uint8_t> many;
        // Sixty-five copies, one more than the 64 verdicts expected, so the list must be cut and
        // marked " capped".
        for (int copy = 0; copy < 65; ++copy) many = Joined(many, signature);
        std::string sixtyFour;
        for (int copy = 0; copy < 64; ++copy) sixtyFour += std::string(copy == 0 ? "" : " ") + "sha256:011";
        cases.push_back({"65 signatures", Image(many), sixtyFour + " capped"});
    }
    for (const Case& c : cases) {
        const Json signatures = SignaturesOf(c.image);
        // The tool is run even where it is a Windows program, so each case checks that it refuses
        // every image in the same way.
        if (ToolIsWindowsProgram()) {
            EXPECT_EQ(signatures.dump(), kUnsupported) << c.name;
            continue;
        }
        const std::string verdict = Verdict(signatures);
        EXPECT_EQ(verdict, c.verdict) << c.name << "\n" << FirstDifference(verdict, c.verdict);
    }
    // The crafted cases have already run and been checked by now; the skip marks only the signed
    // cases as not run.
    if (!haveSigned) GTEST_SKIP() << "VANTOR_SIGNED_IMAGES names no folder of signed images (ctest makes one)";
}

TEST(SignaturesJson, WhatASignatureSays) {
    const char* folder = std::getenv("VANTOR_SIGNED_IMAGES");
    // Both images are read from the folder, and their members are compared directly, so a missing
    // folder or a build without signature support means nothing can be checked.
    if (folder == nullptr || *folder == '\0' || ToolIsWindowsProgram()) {
        GTEST_SKIP() << "needs the signed images of VANTOR_SIGNED_IMAGES and a build that reads signatures";
    }
    Json signature = SignaturesOf(ReadAll(std::string(folder) + "/sha256.exe"))["entries"][0];
    Json stamped = SignaturesOf(ReadAll(std::string(folder) + "/rfc3161.exe"))["entries"][0]["countersignatures"][0];
    // The keys are made anew for each run: their validity dates and thumbprints vary.
    for (Json& certificate : signature["certificates"]) {
        for (const char* member : {"serial", "not_before", "not_after", "sha1", "sha256"}) certificate.erase(member);
    }
    // The time-stamp's time changes with each signing, so it is removed before comparing.
    stamped.erase("time");
    const std::string expected =
        R"({"digest_algorithm":"sha256","signed_digest":"cfea36072de5f6a6fcf1dd762539b56746a4d7cf9874ece73bb364ae019b321c",)"
        R"("digest_matches":true,"page_hashes":false,"signer":{"subject":"CN=Vantor Test SIGNER,O=Vantor Test,C=DE",)"
        R"("issuer":"CN=Vantor Test Root,O=Vantor Test,C=DE","serial":"1234abcd","digest_algorithm":"sha256",)"
        R"("message_digest_matches":true,"signature_verifies":true,"program_name":"Vantor sample",)"
        R"("url":"https://example.org/vantor"},"certificates":[{"subject":"CN=Vantor Test SIGNER,O=Vantor Test,C=DE",)"
        R"("issuer":"CN=Vantor Test Root,O=Vantor Test,C=DE"},{"subject":"CN=Vantor Test Root,O=Vantor Test,C=DE",)"
        R"("issuer":"CN=Vantor Test Root,O=Vantor Test,C=DE"}],"countersignatures":[],"nested":[]})";
    // ordered_json keeps members in the order the tool wrote them, so this comparison checks
    // member order as well as values.
    EXPECT_EQ(signature.dump(), expected) << FirstDifference(signature.dump(), expected);
    const std::string expectedStamp =
        R"({"kind":"rfc3161","digest_algorithm":"sha256","digest_matches":true,"signer":{"subject":"CN=Vantor Test TSA,)"
        R"(O=Vantor Test,C=DE","issuer":"CN=Vantor Test Root,O=Vantor Test,C=DE","serial":"5678","digest_algorithm":"sha256",)"
        R"("message_digest_matches":true,"signature_verifies":true}})";
    // The countersignature is checked on its own, so its signer's fixed serial and both of its
    // checks are compared in full.
    EXPECT_EQ(stamped.dump(), expectedStamp) << FirstDifference(stamped.dump(), expectedStamp);
}

}  // namespace
