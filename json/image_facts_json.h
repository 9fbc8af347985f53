// SPDX-License-Identifier: Apache-2.0
// The vantor-json members that say what kind of image a file is: headers, sections, overlay,
// debug directory, certificate table and Rich header.
#pragma once

#include <string>

#include "json/object_writer.h"
#include "pe/content_scan.h"
#include "pe/pe_file.h"

namespace vantor {

// The writers of the six groups, rows of the question table (json/json_report.cpp): each writes
// its group's facts, or `error` alone when the group cannot be read.
void WriteHeaders(const PeFile& pe, ObjectWriter& member);
void WriteSections(const PeFile& pe, ObjectWriter& member);
void WriteOverlay(const PeFile& pe, ObjectWriter& member);
void WriteDebug(const PeFile& pe, ObjectWriter& member);
void WriteCertificates(const PeFile& pe, ObjectWriter& member);
void WriteRichHeader(const PeFile& pe, ObjectWriter& member);

// The computed checksum (headers) and the entropies (sections) come from one scan that reads each
// byte of the file once, made by whichever question asks first and kept in the file's scope
// (json/file_scope.h) until its object ends.
//
// Adds a consumer to the file's scan: called before any question is answered, by the questions
// asked whose facts come from the file's bytes. The consumer must outlive the file's questions.
void JoinContentScan(ContentConsumer& consumer);

// The file's scan, made at the first call for a file.
const ContentScan& ScanOnce(const PeFile& pe);

// The section name: its 8 bytes up to the first zero.
std::string SectionName(const IMAGE_SECTION_HEADER& section);

}  // namespace vantor
