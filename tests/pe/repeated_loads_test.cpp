// SPDX-License-Identifier: Apache-2.0
// A library user may call a directory reader more than once on the same object: each call reads
// the directory afresh and leaves the same records, never a second copy after the first. LoadFile
// takes one file per object: a second file is refused, and leaves the first one as it was.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "app/reports.h"
#include "pe/pe_file.h"
#include "tests/support/expected_output.h"

namespace {

using namespace vantor;

using testing_support::SamplePath;

// What a report prints for the object as it stands.
std::string Printed(void (*print)(const PeFile&, std::FILE*), const PeFile& pe) {
    std::FILE* out = std::tmpfile();
    if (out == nullptr) return "tmpfile failed";
    print(pe, out);
    std::string text;
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

TEST(RepeatedLoads, EachCallLeavesTheSameRecords) {
    struct Case {
        const char* name;
        bool (PeFile::*load)();
        void (*print)(const PeFile&, std::FILE*);
        size_t (*records)(const PeFile&);
        size_t expectedRecords;
    } cases[] = {
        {"exports", &PeFile::LoadExports, PrintExportReport,
         [](const PeFile& pe) { return pe.exportedFunctions.size(); }, 5},
        {"imports", &PeFile::LoadImports, PrintImportReport,
         [](const PeFile& pe) { return pe.importedDlls.size(); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeFile pe;
        ASSERT_TRUE(pe.LoadFile(SamplePath("sample32.dll").c_str())) << pe.GetErrorText();
        ASSERT_TRUE((pe.*c.load)()) << pe.GetErrorText();
        const std::string first = Printed(c.print, pe);
        ASSERT_EQ(c.records(pe), c.expectedRecords);
        ASSERT_TRUE((pe.*c.load)()) << pe.GetErrorText();
        EXPECT_EQ(c.records(pe), c.expectedRecords);
        EXPECT_EQ(Printed(c.print, pe), first);
    }
}

constexpr char kAlreadyOpen[] = "A file is already open: a PeFile holds one file.";

TEST(RepeatedLoads, LoadFileTakesOneFilePerObject) {
    const std::string sample64 = SamplePath("sample64.exe");
    struct Case {
        const char* name;
        std::string first;
        bool firstLoads;
        bool secondLoads;
    } cases[] = {
        {"the first file loaded", SamplePath("sample32.dll"), true, false},
        {"the first file opened but did not load", SamplePath("not-pe.txt"), false, false},
        {"the first file did not open: the object holds none", SamplePath("missing.dll"), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PeFile pe;
        EXPECT_EQ(pe.LoadFile(c.first.c_str()), c.firstLoads);
        const uint32_t firstSize = pe.fileSize;
        EXPECT_EQ(pe.LoadFile(sample64.c_str()), c.secondLoads);
        if (c.secondLoads) {
            EXPECT_EQ(pe.GetFileSize(), 3584u);
        } else {
            EXPECT_STREQ(pe.GetErrorText(), kAlreadyOpen);
            EXPECT_EQ(pe.isLoaded, c.firstLoads);
            EXPECT_EQ(pe.fileSize, firstSize);
        }
    }
}

size_t OpenDescriptors() {
    const std::filesystem::directory_iterator descriptors("/proc/self/fd");
    return static_cast<size_t>(std::distance(begin(descriptors), end(descriptors)));
}

// A refused load holds no descriptor, and the object still answers for its file.
TEST(RepeatedLoads, AHundredLoadsHoldOneDescriptor) {
    const std::string sample32 = SamplePath("sample32.dll");
    const size_t before = OpenDescriptors();
    {
        PeFile pe;
        ASSERT_TRUE(pe.LoadFile(sample32.c_str())) << pe.GetErrorText();
        for (int load = 1; load < 100; ++load) EXPECT_FALSE(pe.LoadFile(sample32.c_str()));
        EXPECT_EQ(OpenDescriptors(), before + 1);
        ASSERT_TRUE(pe.LoadExports()) << pe.GetErrorText();
        EXPECT_EQ(pe.exportedFunctions.size(), 5u);
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
