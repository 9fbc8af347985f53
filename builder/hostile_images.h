// SPDX-License-Identifier: Apache-2.0
// Crafted images that make a few bytes of the file stand many times in vantor-json's answer: one
// name under many resource entries, one version record behind many languages, one CodeView record behind many debug entries, one table
// behind many import descriptors, and the like. The tests hold each answer within its budget of
// memory and output; bench/make_hostile_image writes them for measurements.
#pragma once

#include <cstdint>
#include <vector>

namespace vantor::builder {

struct HostileImage {
    const char* name;     // e.g. "resource-name-over-languages"
    const char* repeats;  // what the file repeats, and where
    std::vector<uint8_t> (*build)();
};

// Every crafted image, the smallest that shows its amplification.
const std::vector<HostileImage>& HostileImages();

// A version record just under its 16-bit length: 32 strings of 1,000 units of U+0001, which JSON
// writes as six characters each (some 200 KB of text for 64 KiB of the file).
std::vector<uint8_t> LargeVersionRecord();

// An image of fileSize bytes (at least 64 KiB) whose `sections` sections (at most 96) all cover
// the same raw bytes, everything after the headers: a scan that reads a section's bytes once per
// section reads the file 96 times where one section reads it once.
std::vector<uint8_t> OverlappingSections(uint32_t fileSize, uint32_t sections = 96);

}  // namespace vantor::builder
