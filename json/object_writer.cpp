// SPDX-License-Identifier: Apache-2.0
#include "json/object_writer.h"

namespace vantor {

ObjectWriter::ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }

void ObjectWriter::End() { out_ += '}'; }

void ObjectWriter::Member(const char* name, const Json& value) {
    Name(name);
    out_ += value.dump();
}

void ObjectWriter::Name(const char* name) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += Json(name).dump();
    out_ += ':';
}

void ObjectWriter::ReplaceWithOutOfMemoryError(std::size_t start) {
    out_.resize(start);
    ObjectWriter inner(out_);
    inner.Member("error", kOutOfMemory);
    inner.End();
}

}  // namespace vantor
