// SPDX-License-Identifier: Apache-2.0
// The vantor-json members that say what kind of image a file is: headers, sections, overlay,
// debug directory, certificate table, Rich header. Each function gives one member's value: the group's facts,
// or an object with `error` alone when the group cannot be read.
#pragma once

#include <nlohmann/json.hpp>

#include "pe/content_scan.h"
#include "pe/pe_file.h"

namespace vantor {

nlohmann::ordered_json HeadersJson(const PeFile& pe, const ContentScan& scan);
nlohmann::ordered_json SectionsJson(const PeFile& pe, const ContentScan& scan);
nlohmann::ordered_json OverlayJson(const PeFile& pe);
nlohmann::ordered_json DebugJson(const PeFile& pe);
nlohmann::ordered_json CertificatesJson(const PeFile& pe);
nlohmann::ordered_json RichHeaderJson(const PeFile& pe);

}  // namespace vantor
