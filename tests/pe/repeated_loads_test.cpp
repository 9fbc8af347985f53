// SPDX-License-Identifier: Apache-2.0
// A library user may call a directory reader more than once on the same object: each call reads
// the directory afresh and leaves the same records, never a second copy after the first.
#include <cstdio>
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

}  // namespace
