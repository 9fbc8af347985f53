// SPDX-License-Identifier: Apache-2.0
// The vantor-json members that say what kind of image a file is: headers, sections, overlay,
// debug directory, certificate table and Rich header.
#pragma once

#include "json/object_writer.h"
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

// Starts a file's image facts. The computed checksum (headers) and the entropies (sections) come
// from one scan that reads each byte of the file once, made by whichever of the two is asked
// first and kept until the next file starts.
void StartImageFacts();

}  // namespace vantor
