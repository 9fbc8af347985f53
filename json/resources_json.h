// SPDX-License-Identifier: Apache-2.0
// vantor-json's members for an image's resources: the tree, the version record and the manifest.
#pragma once

namespace vantor {

class ObjectWriter;
class PeFile;

// Writes "resources", then "version" and "manifest" when the tree holds such a resource, for an
// image that has a resource directory; nothing for one that has none.
void WriteResourceMembers(const PeFile& pe, ObjectWriter& object);

}  // namespace vantor
