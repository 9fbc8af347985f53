// SPDX-License-Identifier: Apache-2.0
// The built program as users run it: the line breaks it writes, and the Windows build examining
// its own file, checked against binutils' objdump.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/expected_output.h"
#include "tests/support/run_tool.h"

namespace {

using testing_support::kBanner;
using testing_support::RunProgram;
using testing_support::RunTool;
using testing_support::RunToolUnconverted;

// Windows programs write standard output in text mode, so that every "\n" leaves as CR LF.
TEST(Executable, OutputEndsLinesAsThePlatformWritesThem) {
    std::string expected;
    for (const char c : std::string(kBanner) + "\nFile offset of entry point: 1024\n") {
        expected += c == '\n' ? testing_support::ToolLineBreak() : std::string(1, c);
    }
    const auto result = RunToolUnconverted({testing_support::SamplePath("sample32.dll"), "/f"});
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, 0);
}

// The banner shows the major and minor parts of the build's version, the version that the package
// and the Windows version record carry in full.
TEST(Executable, BannerShowsTheBuildsVersion) {
    const std::string version = VANTOR_PROJECT_VERSION;
    const std::string majorMinor = version.substr(0, version.find('.', version.find('.') + 1));
    const std::string output = RunTool({}).output;
    EXPECT_EQ(output.substr(0, output.find('\n', 1) + 1),
              "\nVantor v" + majorMinor + " - Marrowby - https://vantor.example\n");
}

// What `objdump -p -h` reports about a PE image: the entry point, the import directory, the
// section table and the import tables.
struct ObjdumpListing {
    struct Section {
        uint32_t rva;
        uint32_t size;
        uint32_t fileOffset;
    };
    struct ImportedFunction {
        std::string name;
        uint32_t hint;
    };
    struct ImportedDll {
        std::string name;
        std::vector<ImportedFunction> functions;
    };

    uint64_t imageBase = 0;
    uint32_t entryPointRva = 0;
    uint32_t importRva = 0;
    uint32_t importSize = 0;
    std::vector<Section> sections;
    std::vector<ImportedDll> importedDlls;

    // The RVA's file offset through the section that holds it; an RVA in no section unchanged.
    uint32_t FileOffsetOf(uint32_t rva) const {
        for (const Section& section : sections) {
            if (rva >= section.rva && rva - section.rva < section.size) return rva - section.rva + section.fileOffset;
        }
        return rva;
    }
};

ObjdumpListing ReadObjdumpListing(const std::string& listing) {
    ObjdumpListing result;
    bool inSectionTable = false;
    ObjdumpListing::ImportedDll* dll = nullptr;  // the import table being read
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (line == "Sections:") {
            inSectionTable = true;
        } else if (inSectionTable) {  // "0 .text  size  vma  lma  file-offset  2**4", then a line of flags
            std::string name;
            uint64_t vma, lma;
            ObjdumpListing::Section section;
            if (!first.empty() && std::isdigit(static_cast<unsigned char>(first[0])) && words >> name >> std::hex >> section.size >> vma >> lma >> section.fileOffset) {
                section.rva = static_cast<uint32_t>(vma - result.imageBase);
                result.sections.push_back(section);
            }
        } else if (first == "AddressOfEntryPoint") {
            words >> std::hex >> result.entryPointRva;
        } else if (first == "ImageBase") {
            words >> std::hex >> result.imageBase;
        } else if (line.compare(0, 8, "Entry 1 ") == 0) {  // data directory 1: "Entry 1 rva size Import Directory"
            std::string index;
            words >> index >> std::hex >> result.importRva >> result.importSize;
        } else if (first == "DLL") {  // "DLL Name: KERNEL32.dll" opens the DLL's import table
            std::string label, name;
            words >> label >> name;
            result.importedDlls.push_back({name, {}});
            dll = &result.importedDlls.back();
        } else if (first.empty()) {
            dll = nullptr;  // a blank line ends an import table
        } else if (dll != nullptr && first != "vma:") {  // "2d560  141  CloseHandle": hint-name RVA, hint, name
            ObjdumpListing::ImportedFunction function;
            words >> std::dec >> function.hint >> function.name;
            dll->functions.push_back(function);
        }
    }
    return result;
}

std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string Format(const char* format, ...) {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

// The report the tool must print for the option, built from objdump's listing of the same file.
std::string ExpectedReport(const std::string& option, const ObjdumpListing& image) {
    std::string report = kBanner;
    switch (option[1]) {
        case 'f':
            report += Format("\nFile offset of entry point: %d",
                             static_cast<int32_t>(image.FileOffsetOf(image.entryPointRva)));
            break;
        case 'v':
            report += "\nFile is valid PE file";
            break;
        case 'i':
            report += Format("\nSize: %d\nRVA : %d\nFileOffset : %d", static_cast<int32_t>(image.importSize),
                             static_cast<int32_t>(image.importRva),
                             static_cast<int32_t>(image.FileOffsetOf(image.importRva)));
            for (const auto& dll : image.importedDlls) {
                report += Format("\n\n[DLL Name: %-20s]", dll.name.c_str());
                for (const auto& function : dll.functions) {
                    report += Format("\nImported by function name: %-54s  Index: %-5d", function.name.c_str(),
                                     static_cast<int32_t>(function.hint));
                }
            }
            break;
    }
    return report + "\n";
}

// The options whose reports are compared; ExpectedReport also knows those of /i and /v.
const char* const kSelfExaminedOptions[] = {"/f", "/i", "/v"};

// The Windows build given by VANTOR_TEST_WINDOWS_EXE examines its own file: run under Wine when
// the tool is vantor.exe itself, or in-process by the build of this machine.
TEST(Executable, WindowsBuildExaminesItself) {
    const char* exe = std::getenv("VANTOR_TEST_WINDOWS_EXE");
    if (exe == nullptr || *exe == '\0') GTEST_SKIP() << "VANTOR_TEST_WINDOWS_EXE names no Windows build";
    const auto objdump = RunProgram({"x86_64-w64-mingw32-objdump", "-p", "-h", exe});
    ASSERT_EQ(objdump.status, 0) << objdump.output;
    const ObjdumpListing image = ReadObjdumpListing(objdump.output);
    ASSERT_NE(image.entryPointRva, 0u) << objdump.output;
    ASSERT_FALSE(image.sections.empty()) << objdump.output;
    ASSERT_FALSE(image.importedDlls.empty()) << objdump.output;

    for (const char* option : kSelfExaminedOptions) {
        SCOPED_TRACE(option);
        const auto result = RunTool({exe, option});
        EXPECT_EQ(result.output, ExpectedReport(option, image));
        EXPECT_EQ(result.status, 0);
    }
}

}  // namespace
