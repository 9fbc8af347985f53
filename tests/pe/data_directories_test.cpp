// SPDX-License-Identifier: Apache-2.0
// The data directory list: which entries count as present, their names, and where their bytes lie.
#include "pe/data_directories.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "builder/image_builder.h"
#include "tests/support/load_image.h"

namespace {

using namespace vantor;

using vantor::builder::ImageBuilder;
using testing_support::LoadImage;

// One entry to write into the image's data directory table: its index there and the rva/size pair
// it gets.
struct Directory {
    uint32_t index;
    uint32_t rva;
    uint32_t size;
};

// One variant of the image: the NumberOfRvaAndSizes written into the optional header, the entries
// set, and the listing expected for them.
struct ListCase {
    const char* name;
    uint32_t numberOfRvaAndSizes;
    std::vector<Directory> directories;
    const char* listed;  // index name rva size fileOffset inFile, one line per entry, in hex
};

// std::hex stays set on the stream, so every number prints in lower-case hex without a prefix;
// index 12 prints as "c" and 0x11fc as "11fc". An empty list gives an empty string.
std::string Listed(const std::vector<DataDirectoryEntry>& entries) {
    std::ostringstream text;
    for (const DataDirectoryEntry& entry : entries) {
        text << std::hex << entry.index << ' ' << entry.name << ' ' << entry.rva << ' ' << entry.size << ' '
             << entry.fileOffset << ' ' << (entry.inFile ? "in" : "out") << '\n';
    }
    return text.str();
}

// One section: RVA 0x1000 to 0x2000 holds file offsets 0x400 to 0x600, the end of the file.
TEST(ListDataDirectories, ListsTheNonZeroEntriesBelowTheCount) {
    // Traced through the section: IMPORT at 0x1010 lies 0x10 into it, so its offset is 0x400 +
    // 0x10 = 0x410, and 0x410 + 0x28 stays below 0x600, so it is "in". RESOURCE at 0x1100 maps to
    // 0x500, and 0x500 + 0x200 = 0x700 passes 0x600, so it is "out".
    const ListCase cases[] = {
        {"no directory", 16, {}, ""},
        {"in the section, and running past the end of the file", 16,
         {{kImportDirectoryEntry, 0x1010, 0x28}, {kResourceDirectoryEntry, 0x1100, 0x200}},
         "1 IMPORT 1010 28 410 in\n2 RESOURCE 1100 200 500 out\n"},
        {"the certificate table's address is a file offset", 16, {{kSecurityDirectoryEntry, 0x580, 0x80}},
         "4 SECURITY 580 80 580 in\n"},
        {"an address in no section stands for itself", 16, {{kImportAddressTableDirectoryEntry, 0x5000, 0x10}},
         "c IAT 5000 10 5000 out\n"},
        {"a size without an address is listed", 16, {{15, 0, 8}}, "f RESERVED 0 8 0 in\n"},
        {"entries at or past NumberOfRvaAndSizes are left out", 2,
         {{kExportDirectoryEntry, 0x1000, 0x28},
          {kImportDirectoryEntry, 0x1040, 0x14},
          {kDebugDirectoryEntry, 0x1080, 0x1c}},
         "0 EXPORT 1000 28 400 in\n1 IMPORT 1040 14 440 in\n"},
        {"no entry declared", 0, {{kExportDirectoryEntry, 0x1000, 0x28}}, ""},
        {"a count above 16 reads the header's 16 entries", 0x100,
         {{kArchitectureDirectoryEntry, 0x1000, 4}, {15, 0x11fc, 4}},
         "7 COPYRIGHT 1000 4 400 in\nf RESERVED 11fc 4 5fc in\n"},
    };
    // The directory table follows an optional header of a different size in each form, so each
    // case runs on both.
    for (const auto kind : {ImageBuilder::Kind::Pe32, ImageBuilder::Kind::Pe32Plus}) {
        for (const ListCase& c : cases) {
            SCOPED_TRACE(c.name);
            ImageBuilder image(kind);
            image.AddSection(".text", 0x1000, 0x1000, 0x400, 0x200);
            for (const Directory& directory : c.directories)
                image.SetDataDirectory(directory.index, directory.rva, directory.size);
            // The count is written after the entries, so entries at or past it stay in the
            // header's bytes and only the count decides whether they are listed.
            image.EditOptionalHeader([&](auto& h) { h.NumberOfRvaAndSizes = c.numberOfRvaAndSizes; });
            PeFile pe;
            // The image has to load even with a count of 0 or 0x100; if it does not, the loader's
            // error text is shown.
            ASSERT_TRUE(LoadImage(pe, image.Build())) << pe.GetErrorText();
            EXPECT_EQ(Listed(ListDataDirectories(pe)), c.listed);
        }
    }
}

// The names cover indices 0 to 15, with 15 as "RESERVED"; index 16 gets no name at all.
TEST(DataDirectoryName, NamesTheSixteenEntriesAndNoMore) {
    EXPECT_STREQ(DataDirectoryName(kExportDirectoryEntry), "EXPORT");
    EXPECT_STREQ(DataDirectoryName(kDelayImportDirectoryEntry), "DELAY_IMPORT");
    EXPECT_STREQ(DataDirectoryName(15), "RESERVED");
    EXPECT_EQ(DataDirectoryName(16), nullptr);
}

}  // namespace
