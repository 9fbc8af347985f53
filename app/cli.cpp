// SPDX-License-Identifier: Apache-2.0
#include "app/cli.h"

#include <new>
#include <stdexcept>
#include <type_traits>

#include "app/reports.h"
#include "pe/pe_file.h"

namespace vantor {

namespace {

constexpr char kBanner[] = "\nVantor v" VANTOR_VERSION_SHORT " - Marrowby - https://vantor.example\n";
constexpr char kUsage[] =
    "\nUsage: vantor.exe filename <options>\n"
    " /v    Validate PE file\n"
    " /e    Get exported functions from PE file\n"
    " /i    Get imported functions from PE file\n"
    " /f    Get file offset of entry point\n";
constexpr char kOutOfMemory[] = "\nNot enough memory to complete the command.\n";

void PrintFailureLine(const PeFile& pe, std::FILE* out) { std::fprintf(out, "\n%s\n", pe.GetErrorText()); }

bool Validate(PeFile& pe) { return pe.ValidPE(); }
bool ListExports(PeFile& pe) { return pe.LoadExports(); }
bool ListImports(PeFile& pe) { return pe.LoadImports(); }
// The entry point's offset is computed as its report is printed; it cannot fail.
bool NoOperation(PeFile&) { return true; }

// One row per command: the operation the letter selects, the report printed after it succeeds,
// and what is printed when it fails.
struct Command {
    char letter;
    bool (*run)(PeFile&);
    void (*printReport)(const PeFile&, std::FILE*);
    void (*printFailure)(const PeFile&, std::FILE*);
};

constexpr Command kCommands[] = {
    {'v', Validate, PrintValidVerdict, PrintNotValidVerdict},
    {'e', ListExports, PrintExportReport, PrintFailureLine},
    {'i', ListImports, PrintImportReport, PrintFailureLine},
    {'f', NoOperation, PrintEntryPointReport, PrintFailureLine},
};

// The second code unit of the option with bit 0x20 set, which folds capitals onto small letters;
// 0 when the option is shorter than two code units.
unsigned OptionLetter(const PathChar* option) {
    using Unit = std::make_unsigned_t<PathChar>;
    if (option[0] == 0 || option[1] == 0) return 0;
    return static_cast<unsigned>(static_cast<Unit>(option[1])) | 0x20u;
}

const Command* FindCommand(unsigned letter) {
    for (const Command& command : kCommands) {
        if (static_cast<unsigned>(command.letter) == letter) return &command;
    }
    return nullptr;
}

int Run(PeFile& pe, int argc, const PathChar* const* argv, std::FILE* out) {
    if (argc < 3) {
        std::fputs(kUsage, out);
        return 1;
    }
    // The file is loaded before the option is looked at: an unusable file wins over a bad option.
    if (!pe.LoadFile(argv[1])) {
        PrintFailureLine(pe, out);
        return 1;
    }
    const Command* command = FindCommand(OptionLetter(argv[2]));
    if (command == nullptr) {
        std::fputs(kUsage, out);
        return 1;
    }
    if (!command->run(pe)) {
        command->printFailure(pe, out);
        return 1;
    }
    command->printReport(pe, out);
    std::fputs("\n", out);
    return 0;
}

}  // namespace

int RunVantor(int argc, const PathChar* const* argv, std::FILE* out) {
    std::fputs(kBanner, out);
    // Running out of memory, or a list growing past what it can hold, ends the run with a clear
    // message rather than an abort; the PeFile is destroyed on the way out either way.
    try {
        PeFile pe;
        return Run(pe, argc, argv, out);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    std::fputs(kOutOfMemory, out);
    return 1;
}

}  // namespace vantor
