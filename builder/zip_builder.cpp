// SPDX-License-Identifier: Apache-2.0
#include "builder/zip_builder.h"

namespace vantor::builder {

namespace {

constexpr uint16_t kVersionNeeded = 10;  // 1.0: stored members
constexpr uint16_t kFirstDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01

void PutU16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    PutU16(out, static_cast<uint16_t>(value));
    PutU16(out, static_cast<uint16_t>(value >> 16));
}

// The CRC-32 of zip (the reflected polynomial 0xEDB88320), bit by bit: the samples are small.
uint32_t Crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The fields the local header and the central directory entry share, from "version needed" on.
void PutCommonFields(std::vector<uint8_t>& out, const ZipMember& member, uint32_t crc) {
    PutU16(out, kVersionNeeded);
    PutU16(out, 0);  // flags
    PutU16(out, 0);  // method: stored
    PutU16(out, 0);  // time 00:00
    PutU16(out, kFirstDosDate);
    PutU32(out, crc);
    const uint32_t size = member.declaredSize.value_or(static_cast<uint32_t>(member.bytes.size()));
    PutU32(out, size);  // compressed size
    PutU32(out, size);  // uncompressed size
    PutU16(out, static_cast<uint16_t>(member.name.size()));
    PutU16(out, 0);  // extra field length
}

}  // namespace

std::vector<uint8_t> BuildStoredZip(const std::vector<ZipMember>& members) {
    std::vector<uint8_t> zip;
    std::vector<uint8_t> directory;
    for (const ZipMember& member : members) {
        const uint32_t crc = Crc32(member.bytes);
        const auto offset = static_cast<uint32_t>(zip.size());
        PutU32(zip, 0x04034B50);
        PutCommonFields(zip, member, crc);
        zip.insert(zip.end(), member.name.begin(), member.name.end());
        zip.insert(zip.end(), member.bytes.begin(), member.bytes.end());

        PutU32(directory, 0x02014B50);
        PutU16(directory, kVersionNeeded);  // version made by: MS-DOS
        PutCommonFields(directory, member, crc);
        PutU16(directory, 0);  // comment length
        PutU16(directory, 0);  // disk number
        PutU16(directory, 0);  // internal attributes
        PutU32(directory, 0);  // external attributes
        PutU32(directory, offset);
        directory.insert(directory.end(), member.name.begin(), member.name.end());
    }
    const auto directoryOffset = static_cast<uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    PutU32(zip, 0x06054B50);
    PutU16(zip, 0);  // this disk
    PutU16(zip, 0);  // the directory's disk
    PutU16(zip, static_cast<uint16_t>(members.size()));
    PutU16(zip, static_cast<uint16_t>(members.size()));
    PutU32(zip, static_cast<uint32_t>(directory.size()));
    PutU32(zip, directoryOffset);
    PutU16(zip, 0);  // comment length
    return zip;
}

}  // namespace vantor::builder
