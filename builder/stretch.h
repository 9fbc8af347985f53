// SPDX-License-Identifier: Apache-2.0
// Little-endian bytes appended to a growing stretch of an image that ImageBuilder makes, placed at
// the file offset of the stretch's first RVA; the directory builders lay out their tables with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "builder/image_builder.h"

namespace vantor::builder {

// A hint/name entry is padded to an even size, as linkers lay them out.
inline uint32_t HintNameEntryPadding(const std::string& name) { return static_cast<uint32_t>(name.size() + 1) % 2; }
inline uint32_t HintNameEntrySize(const std::string& name) {
    return 2 + static_cast<uint32_t>(name.size()) + 1 + HintNameEntryPadding(name);
}

class Stretch {
public:
    explicit Stretch(uint32_t rva) : rva_(rva) {}

    uint32_t NextRva() const { return rva_ + static_cast<uint32_t>(bytes_.size()); }
    void Append(uint64_t value, uint32_t width) {
        for (uint32_t i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
    void AppendString(const std::string& text) {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
    }
    void AppendZeros(uint32_t count) { bytes_.resize(bytes_.size() + count, 0); }
    void AppendHintNameEntry(uint16_t hint, const std::string& name) {
        Append(hint, 2);
        AppendString(name);
        AppendZeros(HintNameEntryPadding(name));
    }
    void PlaceIn(ImageBuilder& image) const { image.Place(image.FileOffsetOf(rva_), bytes_); }

private:
    uint32_t rva_;
    std::vector<uint8_t> bytes_;
};

}  // namespace vantor::builder
