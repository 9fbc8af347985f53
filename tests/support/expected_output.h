// SPDX-License-Identifier: Apache-2.0
// Pieces of the expected output that many tests spell out, written once and without the
// program's formats: an independent copy is the check.
#pragma once

#include <cstddef>
#include <string>

namespace testing_support {

// The text left-aligned in a field of this width; a longer text is kept whole.
std::string Padded(const std::string& text, size_t width);

// The whole output of a successful run: the banner, the report's body and the closing newline.
std::string Report(const std::string& body);

// The whole output of a run that fails with this message.
std::string FailureLine(const std::string& message);

// The path of a bundled sample in the source tree's samples/ folder.
std::string SamplePath(const std::string& fileName);

// The members `ssdeep` and `tlsh` of vantor-json's `hashes`, each followed by a comma: the values
// given (JSON text), but for `tlsh` the error of the Windows build, which has no TLSH.
std::string SimilarityHashMembers(const std::string& ssdeep, const std::string& tlsh);

// vantor-json's member `signatures` and a comma: the value given (JSON text), but the error of the
// Windows build, which reads no signatures.
std::string SignaturesMember(const std::string& value);

// The errors of the Windows build for the members it cannot answer.
constexpr char kWindowsSignatures[] = R"({"error":"This build does not read signatures","code":"unsupported"})";
constexpr char kWindowsTlsh[] = R"({"error":"TLSH is not available in the Windows build","code":"unsupported"})";

}  // namespace testing_support
