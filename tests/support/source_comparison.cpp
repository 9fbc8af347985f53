// SPDX-License-Identifier: Apache-2.0
#include "tests/support/source_comparison.h"

#include <algorithm>
#include <cstring>

#include "json/json_report.h"
#include "pe/pe_file.h"

namespace testing_support {

namespace {

using vantor::FileReads;
using vantor::PeFile;

// Appends the field's raw object bytes, so two states match only when every byte of every field
// matches.
template <typename Field>
void Append(std::string& state, const Field& field) {
    state.append(reinterpret_cast<const char*>(&field), sizeof field);
}

// What a load leaves in the object, as bytes: the error text, the flags, the headers and both
// section tables.
std::string LoadedState(const PeFile& pe, bool loaded) {
    // The error text leads, and the raw fields follow it directly in a fixed order, so the same
    // load always gives the same string.
    std::string state(pe.GetErrorText());
    Append(state, loaded);
    Append(state, pe.isLoaded);
    Append(state, pe.isPe32Plus);
    Append(state, pe.fileSize);
    Append(state, pe.peHeaderOffset);
    Append(state, pe.dosHeader);
    Append(state, pe.fileHeader);
    Append(state, pe.optionalHeader32);
    Append(state, pe.optionalHeader64);
    // Each table's entry count goes in before its entries, so the two tables' entries cannot shift
    // between them and still compare equal.
    for (const auto* table : {&pe.sectionHeaders, &pe.adjustedSectionHeaders}) {
        Append(state, table->size());
        for (const auto& section : *table) Append(state, section);
    }
    return state;
}

struct Answers {
    const char* source;
    std::string loaded;  // LoadedState
    std::string object;  // vantor-json's object
};

// Checks the loaded state before the object and reports only the first member that differs.
std::string Disagreement(const Answers& first, const Answers& second) {
    for (const auto member : {&Answers::loaded, &Answers::object}) {
        const std::string& a = first.*member;
        const std::string& b = second.*member;
        if (a == b) continue;
        // The mismatch runs over the common length only; for "abc" against "abcd" it gives 3, and
        // the quoted excerpts are "" against "d".
        const size_t at = static_cast<size_t>(
            std::mismatch(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())), b.begin())
                .first -
            a.begin());
        // Each excerpt is at most 80 bytes from the first differing byte.
        return std::string(first.source) + " and " + second.source + " differ in the " +
               (member == &Answers::loaded ? "loaded headers" : "object") + " from byte " + std::to_string(at) +
               ": \"" + a.substr(at, 80) + "\" against \"" + b.substr(at, 80) + "\"";
    }
    return "";
}

Answers FromFile(const std::string& path, FileReads reads, const vantor::Questions& questions, const char* source) {
    PeFile pe;
    const bool loaded = pe.LoadFile(path.c_str(), vantor::fileio::WhenNoWriter::kWait, reads);
    return {source, LoadedState(pe, loaded), vantor::DescribeFile(path.c_str(), questions, reads).json};
}

}  // namespace

std::string DisagreementBetweenSources(const std::string& path, const std::vector<uint8_t>& bytes,
                                       const vantor::Questions& questions) {
    // One read per field is the reference: the cache and memory are each compared with it, so when
    // both match it, all three agree.
    const Answers perField = FromFile(path, FileReads::kOnePerField, questions, "one read per field");
    const Answers cached = FromFile(path, FileReads::kBlockCached, questions, "the block cache");
    PeFile pe;
    const bool loaded = pe.LoadBytes(bytes.data(), bytes.size());
    const Answers inMemory = {"memory", LoadedState(pe, loaded),
                              vantor::DescribeBytes(bytes.data(), bytes.size(), path.c_str(), questions).json};
    // Only the first disagreement found is returned, with the cache checked before memory.
    std::string found = Disagreement(perField, cached);
    if (found.empty()) found = Disagreement(perField, inMemory);
    return found;
}

}  // namespace testing_support
