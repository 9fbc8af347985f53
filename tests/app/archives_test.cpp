// SPDX-License-Identifier: Apache-2.0
// vantor-json --archives: each member's object against the object of the same bytes as a file,
// in every format the tests can write, member names that are not UTF-8, passwords, nesting,
// damaged archives, the decompression limits, files that are no archive, and the order under -j.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archive/archive_walk.h"
#include "builder/image_builder.h"
#include "builder/zip_builder.h"
#include "json/file_name_json.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace {

using testing_support::RunJsonTool;
using testing_support::RunProgram;
using testing_support::SamplePath;
using testing_support::TemporaryPath;
using vantor::builder::BuildStoredZip;
using vantor::builder::WriteFile;

std::vector<uint8_t> ImageBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any file at the path. The temporary stream is flushed and closed at the end of the
// statement, so the file is complete before a caller runs the tool on it.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One member to write. The name reaches libarchive as a C string, so it ends at its first zero
// byte, while `bytes` may hold any value.
struct Entry {
    std::string name;  // bytes, as the archive stores them
    std::string bytes;
};

// How an archive is written: libarchive's format and filter, its options, a password.
struct ArchiveKind {
    // Given to SCOPED_TRACE, so a failure names the kind that caused it.
    const char* label;
    // libarchive's setters of one format and one filter each: the setters by code would link
    // every writer, xar's libxml2 among them.
    int (*setFormat)(archive*);
    int (*addFilter)(archive*);
    const char* options;       // libarchive's write options, or ""
    const char* password;      // or ""
    // The extension of the temporary file that holds the archive.
    const char* suffix;
};

// The end-to-end tests also run against the Windows build, which reads no archives.
class Archives : public testing::Test {
protected:
    // Skipping in SetUp ends each test of the fixture before its body runs.
    void SetUp() override {
        if (testing_support::ToolIsWindowsProgram()) GTEST_SKIP() << "the Windows build reads no archives";
    }
};

// A plain zip. With empty options and password, WrittenArchive skips the option and passphrase
// calls.
const ArchiveKind kZip{"zip", archive_write_set_format_zip, archive_write_add_filter_none, "", "", ".zip"};

// Writes the entries as one archive of the kind, each a regular file of a fixed time and owner.
std::string WrittenArchive(const ArchiveKind& kind, const std::vector<Entry>& entries) {
    // Each step is checked with EXPECT and not ASSERT, because gtest's ASSERT cannot be used in a
    // function that returns a value. A failed step is recorded and the path is still returned.
    const std::string path = TemporaryPath(kind.suffix);
    archive* writer = archive_write_new();
    EXPECT_EQ(kind.setFormat(writer), ARCHIVE_OK) << archive_error_string(writer);
    EXPECT_EQ(kind.addFilter(writer), ARCHIVE_OK) << archive_error_string(writer);
    // Options and passphrase are set before archive_write_open_filename, while the writer is not
    // yet open.
    if (*kind.options != '\0') {
        EXPECT_EQ(archive_write_set_options(writer, kind.options), ARCHIVE_OK) << archive_error_string(writer);
    }
    if (*kind.password != '\0') {
        EXPECT_EQ(archive_write_set_passphrase(writer, kind.password), ARCHIVE_OK);
    }
    EXPECT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK) << archive_error_string(writer);
    for (const Entry& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size goes into the header before the data is written. Formats such as tar and zip
        // record it there, and archive_write_data takes no more than it.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.bytes.size()));
        // A fixed time keeps the entries' headers the same from run to run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << archive_error_string(writer);
        // archive_write_data returns the count of bytes it took, so a short write fails here.
        EXPECT_EQ(archive_write_data(writer, item.bytes.data(), item.bytes.size()),
                  static_cast<la_ssize_t>(item.bytes.size()));
        archive_entry_free(entry);
    }
    // Closing writes the archive's end, such as zip's central directory. The file is complete only
    // after this call.
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK) << archive_error_string(writer);
    archive_write_free(writer);
    return path;
}

// The five samples under their own names. not-pe.txt is no image, so a run over these members has
// one member that fails to load and ends with status 1.
std::vector<Entry> Samples() {
    std::vector<Entry> entries;
    for (const char* name : {"sample32.dll", "sample64.exe", "toolchain64.exe", "gapped.exe", "not-pe.txt"}) {
        entries.push_back({name, FileBytes(SamplePath(name))});
    }
    return entries;
}

// Splits at each '\n' and drops it. For "a\nb\n" the loop finds newlines at 1 and 3 and leaves
// `start` at 4, the text's size.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Text after the last newline is not returned and fails here: "a\nb" leaves `start` at 2 of 3.
    EXPECT_EQ(start, text.size()) << "output ends inside a line";
    return lines;
}

// The name members of a member's object, as the tests spell them.
std::string MemberNames(const std::string& archive, const std::vector<std::string>& path, uint64_t size) {
    // Builds the start of the object and leaves it open, so the caller appends the rest. Archive
    // /t/x.zip, path {"m.zip","c.dll"} and size 4096 give
    // {"file":"/t/x.zip","member":["m.zip","c.dll"],"member_size":4096. Names are put in without
    // JSON escaping, so callers pass names that need none.
    std::string names = R"({"file":")" + archive + R"(","member":[)";
    for (size_t i = 0; i < path.size(); ++i) names += (i == 0 ? "\"" : ",\"") + path[i] + "\"";
    return names + R"(],"member_size":)" + std::to_string(size);
}

// The object vantor-json writes for the bytes as a file, with the member's name members in place
// of `file`.
std::string ObjectOfBytesAsMember(const std::string& bytes, const std::string& names) {
    const std::string file = TemporaryPath();
    WriteBytes(file, bytes);
    const std::string object = RunJsonTool({file}).output;
    // The first member the tool writes for the temporary path.
    const std::string fileMember = R"({"file":")" + file + "\"";
    // The object must start with that member, or the cut below would remove the wrong bytes.
    EXPECT_EQ(object.compare(0, fileMember.size(), fileMember), 0) << object;
    // Drops the file member and the final newline, and keeps the rest from its leading comma.
    // Output {"file":"/t/f","size":4096,...}\n with the given names yields names followed by
    // ,"size":4096,...}.
    return names + object.substr(fileMember.size(), object.size() - fileMember.size() - 1);
}

TEST_F(Archives, EachMemberIsTheObjectOfItsBytesAsAFile) {
    const ArchiveKind kinds[] = {
        kZip,
        {"zip, classic encryption", archive_write_set_format_zip, archive_write_add_filter_none, "zip:encryption=zipcrypt", "pass-1", ".zip"},
        {"zip, AES-256", archive_write_set_format_zip, archive_write_add_filter_none, "zip:encryption=aes256", "pass-2", ".zip"},
        {"7z", archive_write_set_format_7zip, archive_write_add_filter_none, "", "", ".7z"},
        {"tar.xz", archive_write_set_format_pax_restricted, archive_write_add_filter_xz, "", "", ".tar.xz"},
        {"ISO 9660", archive_write_set_format_iso9660, archive_write_add_filter_none, "", "", ".iso"},
        {"cpio.gz", archive_write_set_format_cpio_newc, archive_write_add_filter_gzip, "", "", ".cpio.gz"},
    };
    const std::vector<Entry> entries = Samples();
    // Every kind holds the same five samples, so only the way of writing differs between rounds.
    for (const ArchiveKind& kind : kinds) {
        SCOPED_TRACE(kind.label);
        const std::string archive = WrittenArchive(kind, entries);
        std::vector<std::string> arguments{"--archives", archive};
        // Passwords are tried in order: a wrong one first.
        if (*kind.password != '\0') arguments.insert(arguments.end(), {"--password", "wrong", "--password", kind.password});
        const auto run = RunJsonTool(arguments);
        EXPECT_EQ(run.status, 1) << "not-pe.txt does not load";
        const std::vector<std::string> lines = Lines(run.output);
        // ASSERT, since lines[i] is indexed below for every entry.
        ASSERT_EQ(lines.size(), entries.size()) << run.output;
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string expected =
                ObjectOfBytesAsMember(entries[i].bytes, MemberNames(archive, {entries[i].name}, entries[i].bytes.size()));
            EXPECT_EQ(lines[i], expected);
        }
    }
}

TEST_F(Archives, MemberNamesComeBackExactly) {
    const std::string sample = FileBytes(SamplePath("sample64.exe"));
    const std::string notUtf8 = "x\xE9y.exe";
    const std::string utf8 = "caf\xC3\xA9/\xE6\x97\xA5.exe";
    // The name bytes are tried in zip and in ustar.
    for (const ArchiveKind& kind : {kZip, ArchiveKind{"tar", archive_write_set_format_ustar, archive_write_add_filter_none, "", "", ".tar"}}) {
        SCOPED_TRACE(kind.label);
        const std::string archive = WrittenArchive(kind, {{notUtf8, sample}, {utf8, sample}});
        // --only entry_point keeps each object to its size, kind and entry point.
        const std::vector<std::string> lines = Lines(RunJsonTool({"--archives", "--only", "entry_point", archive}).output);
        ASSERT_EQ(lines.size(), 2u);
        // sample64.exe's values. Both members hold its bytes, so both lines share this tail.
        const std::string rest = R"(,"size":3584,"kind":"PE32+","entry_point":{"rva":4112,"file_offset":1040}})";
        // A name that is not UTF-8 comes back in "member" with its byte 0xE9 as the UTF-8 bytes C3
        // A9, and in "member_bytes" as base64 of its exact bytes. The UTF-8 name on the next line
        // gets no member_bytes.
        EXPECT_EQ(lines[0], R"({"file":")" + archive + "\",\"member\":[\"x\xC3\xA9y.exe\"],\"member_bytes\":[\"eOl5LmV4ZQ==\"],\"member_size\":3584" + rest);
        EXPECT_EQ(lines[1], MemberNames(archive, {utf8}, 3584) + rest);
        // Decoded as JSON text (the first) and from base64 (the second), each name is its bytes.
        const auto first = nlohmann::json::parse(lines[0]);
        EXPECT_EQ(first["member_bytes"][0].get<std::string>(), vantor::Base64(notUtf8));
        // The UTF-8 name, parsed back, equals its bytes, directory part included.
        EXPECT_EQ(nlohmann::json::parse(lines[1])["member"][0].get<std::string>(), utf8);
    }
}

// Whether the password fails classic zip encryption's check of the archive's first member.
bool CheckRefuses(const std::string& archive, const char* password) {
    ::archive* reader = archive_read_new();
    // Only zip reading is enabled, and the one passphrase is the password under test.
    archive_read_support_format_zip(reader);
    archive_read_add_passphrase(reader, password);
    archive_entry* entry = nullptr;
    char bytes[64];
    // A refusal may come at the open, at the first header or at the first read of up to 64 bytes,
    // and any of the three counts.
    const bool refused = archive_read_open_filename(reader, archive.c_str(), 10240) != ARCHIVE_OK ||
                         archive_read_next_header(reader, &entry) != ARCHIVE_OK ||
                         archive_read_data(reader, bytes, sizeof bytes) < 0;
    archive_read_free(reader);
    return refused;
}

TEST_F(Archives, PasswordsOpenEncryptedMembersAndNeverShow) {
    const ArchiveKind kind{"zip, classic encryption", archive_write_set_format_zip, archive_write_add_filter_none, "zip:encryption=zipcrypt",
                           "right-word", ".zip"};
    const std::string sample = FileBytes(SamplePath("sample32.dll"));
    // Classic encryption checks a password against one byte of the member's random header, so one
    // wrong password in 256 passes the check and reads garbage. The archive is written anew until
    // the cases' wrong passwords fail the check, as they do in all but about one archive of 128.
    std::string archive;
    // At 64 attempts, with about one archive in 128 failing, the chance that every attempt fails
    // is negligible.
    for (int attempt = 0; attempt < 64; ++attempt) {
        archive = WrittenArchive(kind, {{"a.dll", sample}});
        if (CheckRefuses(archive, "first-wrong") && CheckRefuses(archive, "wrong-word")) break;
    }
    // Checked again after the loop, because the loop can also end after its last attempt without a
    // break.
    ASSERT_TRUE(CheckRefuses(archive, "first-wrong") && CheckRefuses(archive, "wrong-word"));
    // The right password must pass libarchive's own read too, or the cases that open the member
    // could not succeed.
    ASSERT_FALSE(CheckRefuses(archive, "right-word"));
    // 4096 is sample32.dll's size, as in the other tests' expected objects.
    const std::string names = MemberNames(archive, {"a.dll"}, 4096);
    const std::string opened = names + R"(,"size":4096,"kind":"PE32","validation":{"valid":true}})";
    const std::string passwords = TemporaryPath(".txt");
    // A wrong password, a CRLF line end and an empty line come before the right one. The case
    // using this file still expects the member to open.
    WriteBytes(passwords, "first-wrong\r\n\nright-word\n");
    const std::string wrongOnly = TemporaryPath(".txt");
    WriteBytes(wrongOnly, "first-wrong\n");
    struct Case {
        std::vector<std::string> passwordOptions;
        std::string expected;
    };
    // No password and only wrong passwords give different errors. The option forms with a space
    // and with '=' are both used.
    const Case cases[] = {
        {{}, names + R"(,"error":"Encrypted member: no password was given","code":"unreadable"})"},
        {{"--password", "wrong-word"}, names + R"(,"error":"Encrypted member: no password given opens it","code":"unreadable"})"},
        {{"--password-file", wrongOnly}, names + R"(,"error":"Encrypted member: no password given opens it","code":"unreadable"})"},
        {{"--password", "wrong-word", "--password=right-word"}, opened},
        {{"--password-file=" + passwords}, opened},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--archives", "--only", "validation"};
        arguments.insert(arguments.end(), c.passwordOptions.begin(), c.passwordOptions.end());
        arguments.push_back(archive);
        const auto run = RunJsonTool(arguments);
        EXPECT_EQ(run.output, c.expected + "\n");
        // "-word" is part of wrong-word and right-word, so this checks that neither password shows
        // in the output. first-wrong does not contain it and is not checked here.
        EXPECT_EQ(run.output.find("-word"), std::string::npos);
    }
}

TEST_F(Archives, NestedArchivesOpenToTheDepthAsked) {
    const std::string a = FileBytes(SamplePath("sample32.dll"));
    const std::string b = FileBytes(SamplePath("sample64.exe"));
    const std::string inner = FileBytes(WrittenArchive(kZip, {{"c.dll", a}}));
    // inner.zip holds c.dll, middle.zip holds b.exe and inner.zip, and outer holds a.dll,
    // middle.zip and z.exe. c.dll therefore lies two archives down.
    const std::string middle = FileBytes(WrittenArchive(kZip, {{"b.exe", b}, {"inner.zip", inner}}));
    const std::string outer = WrittenArchive(kZip, {{"a.dll", a}, {"middle.zip", middle}, {"z.exe", b}});
    const std::string a32 = R"(,"size":4096,"kind":"PE32","entry_point":{"rva":4096,"file_offset":1024}})";
    const std::string b64 = R"(,"size":3584,"kind":"PE32+","entry_point":{"rva":4112,"file_offset":1040}})";
    // A member that is not opened as an archive is examined as a file, and a zip's bytes fail this
    // way.
    const std::string notImage = R"(,"error":"No MZ header. Error loading PE headers.","code":"malformed"})";
    struct Case {
        std::vector<std::string> depth;
        std::vector<std::string> expected;
    };
    // At depth 0 middle.zip is examined as a file. With no option middle.zip opens but inner.zip
    // does not. At depth 3, c.dll comes with the path of all three names. A nested archive's
    // members take its place in the order, before z.exe.
    const Case cases[] = {
        {{"--archive-depth", "0"},
         {MemberNames(outer, {"a.dll"}, 4096) + a32, MemberNames(outer, {"middle.zip"}, middle.size()) + notImage,
          MemberNames(outer, {"z.exe"}, 3584) + b64}},
        {{},
         {MemberNames(outer, {"a.dll"}, 4096) + a32, MemberNames(outer, {"middle.zip", "b.exe"}, 3584) + b64,
          MemberNames(outer, {"middle.zip", "inner.zip"}, inner.size()) + notImage,
          MemberNames(outer, {"z.exe"}, 3584) + b64}},
        {{"--archive-depth=3"},
         {MemberNames(outer, {"a.dll"}, 4096) + a32, MemberNames(outer, {"middle.zip", "b.exe"}, 3584) + b64,
          MemberNames(outer, {"middle.zip", "inner.zip", "c.dll"}, 4096) + a32,
          MemberNames(outer, {"z.exe"}, 3584) + b64}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments{"--archives", "--only", "entry_point"};
        arguments.insert(arguments.end(), c.depth.begin(), c.depth.end());
        arguments.push_back(outer);
        std::string expected;
        // Each expected object is a line of its own.
        for (const std::string& line : c.expected) expected += line + "\n";
        EXPECT_EQ(RunJsonTool(arguments).output, expected);
    }
}

// A zip of the samples with the bytes at `offset` replaced.
std::string DamagedZip(size_t offset, const std::string& bytes) {
    std::string zip = FileBytes(WrittenArchive(kZip, Samples()));
    // The replacement has the same length as the bytes it covers, so every offset in the zip stays
    // where it was.
    zip.replace(offset, bytes.size(), bytes);
    const std::string path = TemporaryPath(".zip");
    WriteBytes(path, zip);
    return path;
}

TEST_F(Archives, ADamagedArchiveGivesOneErrorAndTheRunGoesOn) {
    const std::string sample = SamplePath("sample64.exe");
    const std::string next = R"({"file":")" + sample + R"(","size":3584,"kind":"PE32+","validation":{"valid":true}})";
    // Deflated data that no longer inflates: the member says so, and its archive ends there.
    const std::string badData = DamagedZip(100, std::string(16, '\xFF'));
    // A local header cut short right after its signature.
    const std::string badHeader = TemporaryPath(".zip");
    // The four-byte signature of a zip local header, followed by fewer bytes than such a header
    // holds.
    WriteBytes(badHeader, "PK\x03\x04garbage");
    struct Case {
        std::string archive;
        std::string expected;
    };
    const Case cases[] = {
        {badData, MemberNames(badData, {"sample32.dll"}, 4096) +
                      R"x(,"error":"Member cannot be read: ZIP decompression failed (-3)","code":"malformed"})x"},
        {badHeader, R"({"file":")" + badHeader + R"(","error":"Damaged archive: Truncated ZIP file header","code":"malformed"})"},
    };
    for (const Case& c : cases) {
        // The sample follows the archive, to show that the run goes on to the next file.
        const auto run = RunJsonTool({"--archives", "--only", "validation", c.archive, sample});
        // The damaged archive gives one object before the sample's. In the deflate case that
        // object names sample32.dll, the first member, and no object follows for the members after
        // it.
        EXPECT_EQ(run.output, c.expected + "\n" + next + "\n");
        // Status 1 comes from the damaged archive, even though the sample is valid.
        EXPECT_EQ(run.status, 1);
    }
}

TEST_F(Archives, AMemberLongerThanTheLimitIsRefusedUnread) {
    // The header's claim is enough: the member's bytes are not read, so the archive need not
    // hold them (a hostile one does not).
    const std::vector<uint8_t> claim{'M', 'Z'};
    const std::vector<uint8_t> sample = ImageBytes(SamplePath("sample32.dll"));
    // Narrowed to 32 bits, the width of a stored zip's size fields. The expected message gives the
    // value 67108864, so largest + 1 still fits.
    const auto largest = static_cast<uint32_t>(vantor::kLargestMemberInMemory);
    const std::string zip = TemporaryPath(".zip");
    // large.exe holds two bytes, yet member_size is expected to be largest + 1, the size its
    // header claims. a.dll follows to show that the walk goes on past the refused member.
    ASSERT_TRUE(WriteFile(zip, BuildStoredZip({{"large.exe", claim, largest + 1}, {"a.dll", sample, std::nullopt}})));
    const auto run = RunJsonTool({"--archives", "--only", "validation", zip});
    // 1ull keeps the sum in 64 bits, the width of MemberNames' size.
    EXPECT_EQ(run.output, MemberNames(zip, {"large.exe"}, largest + 1ull) +
                              R"(,"error":"Member larger than 67108864 bytes: not read","code":"limit"})" "\n" +
                              MemberNames(zip, {"a.dll"}, 4096) +
                              R"(,"size":4096,"kind":"PE32","validation":{"valid":true}})" "\n");
    EXPECT_EQ(run.status, 1);
}

TEST_F(Archives, TheDecompressionBudgetEndsTheWalk) {
    // The walk of the program, with limits lowered so that the bomb stays small: members of zeros
    // just under the member limit, until the budget is spent.
    vantor::ArchiveSettings settings;
    // A member limit of 1 MiB (1048576) and a budget of 4 MiB (4194304).
    settings.largestMember = 1 << 20;
    settings.leastBudget = 4 << 20;
    // 1048575 bytes, one under the member limit, so no single member is refused for its own size.
    const std::string block(settings.largestMember - 1, '\0');
    std::vector<Entry> bomb(8, {"", block});
    // Names zero0 to zero7, so the expected path below can name the member that passes the budget.
    for (size_t i = 0; i < bomb.size(); ++i) bomb[i].name = "zero" + std::to_string(i);
    const std::string zip = WrittenArchive(kZip, bomb);
    // Per its message, this keeps the archive small enough for the least budget to be the one that
    // applies.
    ASSERT_LT(100 * FileBytes(zip).size(), settings.leastBudget) << "the least budget applies";
    // Opened through the library rather than the tool, because the lowered limits are settings of
    // the walk.
    const auto walk = vantor::ArchiveWalk::Open(zip.c_str(), settings);
    ASSERT_NE(walk, nullptr);
    vantor::ArchiveMember member;
    // Four members fit in the budget of 4 MiB, the fifth passes it.
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(walk->Next(member));
        EXPECT_FALSE(member.problem.has_value());
        EXPECT_EQ(member.bytes.size(), block.size());
    }
    ASSERT_TRUE(walk->Next(member));
    EXPECT_EQ(member.path, std::vector<std::string>{"zero4"});
    EXPECT_EQ(member.problem, vantor::ErrorCode::kLimit);
    EXPECT_EQ(member.error, "Archive expands to more than 4194304 bytes: the rest is not read");
    // The member that passes the budget is named but its bytes are not given.
    EXPECT_TRUE(member.bytes.empty());
    // After the limit, Next returns false, so zero5 to zero7 never come back.
    EXPECT_FALSE(walk->Next(member));
}

TEST_F(Archives, FilesThatAreNoArchiveAreExaminedAsFiles) {
    // An image with a zip after it (as a self-extracting archive is), a run of zero bytes (which
    // reads as an empty tar), a zip without members, a lone compressed file, and a FIFO.
    const std::string image = FileBytes(SamplePath("sample32.dll"));
    const std::string selfExtracting = TemporaryPath();
    // The sample's bytes followed by a whole zip that holds the sample again.
    WriteBytes(selfExtracting, image + FileBytes(WrittenArchive(kZip, {{"a.dll", image}})));
    const std::string zeros = TemporaryPath(".bin");
    WriteBytes(zeros, std::string(4096, '\0'));
    const std::string emptyZip = WrittenArchive(kZip, {});
    // The raw format under a gzip filter gives one compressed stream with no archive structure.
    const std::string lone = WrittenArchive({"gzip", archive_write_set_format_raw, archive_write_add_filter_gzip, "", "", ".gz"}, {{"data", image}});
    const std::string fifo = TemporaryPath(".fifo");
    // mkfifo must succeed, or the last case would name a path with nothing at it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& file : {selfExtracting, zeros, emptyZip, lone, fifo}) {
        SCOPED_TRACE(file);
        // For each file, --archives must leave the output unchanged.
        EXPECT_EQ(RunJsonTool({"--archives", file}).output, RunJsonTool({file}).output);
    }
    ::unlink(fifo.c_str());
}

TEST_F(Archives, ObjectsKeepTheirOrderOnManyThreads) {
    const std::vector<Entry> entries = Samples();
    const std::string zip = WrittenArchive(kZip, entries);
    const std::string tar = WrittenArchive({"tar.gz", archive_write_set_format_ustar, archive_write_add_filter_gzip, "", "", ".tar.gz"}, entries);
    // zip appears twice and the plain sample sits between archives, so both the order across files
    // and the order within each archive are checked.
    const std::vector<std::string> files{zip, SamplePath("sample32.dll"), tar, zip};
    std::vector<std::string> oneAtATime{"--archives", "-j", "1"};
    oneAtATime.insert(oneAtATime.end(), files.begin(), files.end());
    const std::string expected = RunJsonTool(oneAtATime).output;
    // Three archives of five members each and one file give 16 lines.
    EXPECT_EQ(Lines(expected).size(), 3 * entries.size() + 1);
    std::vector<std::string> many{"--archives", "-j", "3"};
    many.insert(many.end(), files.begin(), files.end());
    // Several rounds, since a difference in order may not show in every run.
    for (int round = 0; round < 5; ++round) EXPECT_EQ(RunJsonTool(many).output, expected);
}

TEST_F(Archives, OptionsOfArchivesNeedArchivesAndBoundedValues) {
    // The command and arguments are joined into one string for sh -c, so the shell splits them. No
    // argument here holds a space or a quote.
    const std::string command = VANTOR_JSON_PROGRAM_COMMAND;
    const std::string sample = SamplePath("sample32.dll");
    struct Case {
        std::string arguments;
        std::string firstLine;
    };
    const Case cases[] = {
        {"--password secret " + sample, "vantor-json: --password is for archives, and needs --archives"},
        {"--skip-non-images " + sample, "vantor-json: --skip-non-images is for archives, and needs --archives"},
        {"--archives --archive-depth 4 " + sample, "vantor-json: the archive depth must be from 0 to 3, not '4'"},
        {"--archives --password", "vantor-json: --password needs a value"},
        {"--archives --password-file /nonexistent/secret " + sample,
         "vantor-json: cannot read the password file /nonexistent/secret"},
    };
    for (const Case& c : cases) {
        // 2>&1 brings the error messages into the output that RunProgram returns.
        const auto run = RunProgram({"sh", "-c", command + " " + c.arguments + " 2>&1"});
        // Only the first line is compared with the expected message.
        EXPECT_EQ(run.output.substr(0, run.output.find('\n')), c.firstLine);
        EXPECT_EQ(run.status, 1);
    }
}

}  // namespace
