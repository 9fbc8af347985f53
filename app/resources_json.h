// SPDX-License-Identifier: Apache-2.0
// vantor-json's members for an image's resources: the tree, the version record and the manifest.
#pragma once

#include <nlohmann/json.hpp>

namespace vantor {

class PeFile;

// The members "resources", then "version" and "manifest" when the tree holds such a resource, for
// an image that has a resource directory; an empty object for one that has none.
nlohmann::ordered_json ResourceMembers(const PeFile& pe);

}  // namespace vantor
