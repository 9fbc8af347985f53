// SPDX-License-Identifier: Apache-2.0
// The version record reader. The record is a tree of blocks, each a 16-bit length, a value length,
// a type, a UTF-16 key ending in a zero unit, its value and its children, each part starting on a
// 4-byte boundary of the record. Every block's length is checked against the end of its parent
// before the block is read, and each step moves forward by at least a block header, so that no
// length can lead a read outside the data or the walk into a loop. The record's own length is 16
// bits, so the data read for it never exceeds 64 KiB and needs no further cap.
#include "pe/version_info.h"

#include <utility>

#include "pe/message_text.h"
#include "pe/text_encoding.h"

namespace vantor {

namespace {

constexpr uint32_t kBlockHeaderSize = 6;  // wLength, wValueLength, wType
constexpr uint16_t kTextValue = 1;        // wType of a value that is text, counted in 16-bit units
constexpr uint32_t kFixedFileInfoSize = 52;
constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr uint32_t kTranslationSize = 4;  // a language and a code page

constexpr char kRecordKey[] = "VS_VERSION_INFO";
constexpr char kStringFileInfoKey[] = "StringFileInfo";
constexpr char kVarFileInfoKey[] = "VarFileInfo";
constexpr char kTranslationKey[] = "Translation";

constexpr char kBlockHeaderPassesParent[] = "Version block at offset %u: its header passes its parent's end at offset %u";
constexpr char kBlockShorterThanHeader[] = "Version block at offset %u: its length %u is shorter than its header";
constexpr char kBlockPassesParent[] = "Version block at offset %u: its length %u passes its parent's end at offset %u";
constexpr char kNotVersionRecord[] = "The version resource does not start with a VS_VERSION_INFO block";
constexpr char kFixedInfoTooShort[] = "The fixed part of the version record holds %u bytes where it needs 52";
constexpr char kFixedInfoSignature[] = "The fixed part of the version record has the signature 0x%08X where 0xFEEF04BD belongs";
constexpr char kTranslationsPassBlock[] = "The Translation value at offset %u: its length %u passes its block's end at offset %u";

uint32_t AlignToFour(uint32_t pos) { return (pos + 3) & ~uint32_t{3}; }  // pos < 2^17: no wrap

// The record's data lies in the file, so each of its errors breaks the format's rules.
ReadError Malformed(std::string message) { return ReadError{ErrorCode::kMalformed, std::move(message)}; }

struct Block {
    uint32_t start;
    uint32_t end;
    uint16_t valueLength;
    uint16_t type;
    std::string key;
    uint32_t valueStart;  // past the key, on a 4-byte boundary, at most end
};

class RecordReader {
public:
    explicit RecordReader(ByteView record) : record_(record) {}

    // Reads the block at pos inside a parent that ends at parentEnd.
    std::optional<ReadError> ReadBlock(uint32_t pos, uint32_t parentEnd, Block& block) const {
        if (parentEnd - pos < kBlockHeaderSize) return Malformed(MessageText(kBlockHeaderPassesParent, pos, parentEnd));
        const uint32_t length = record_.U16At(pos);
        if (length < kBlockHeaderSize) return Malformed(MessageText(kBlockShorterThanHeader, pos, length));
        if (length > parentEnd - pos) return Malformed(MessageText(kBlockPassesParent, pos, length, parentEnd));
        block.start = pos;
        block.end = pos + length;
        block.valueLength = record_.U16At(pos + 2);
        block.type = record_.U16At(pos + 4);
        const uint32_t keyStart = pos + kBlockHeaderSize;
        const uint32_t keyEnd = TextEnd(keyStart, block.end);
        block.key = Utf16ToUtf8(ByteView{record_.data + keyStart, keyEnd - keyStart});
        // Past the key's zero unit, when it has one.
        const uint32_t afterKey = keyEnd + 2 <= block.end ? keyEnd + 2 : block.end;
        block.valueStart = AlignToFour(afterKey) < block.end ? AlignToFour(afterKey) : block.end;
        return std::nullopt;
    }

    // Where the children of a block start: past its value, on a 4-byte boundary.
    uint32_t ChildrenStart(const Block& block) const {
        const uint32_t valueBytes = block.type == kTextValue ? 2 * uint32_t{block.valueLength} : block.valueLength;
        const uint32_t start = AlignToFour(block.valueStart + valueBytes);
        return start < block.end ? start : block.end;
    }

    // The text from pos to its zero unit, or to end when it has none.
    std::string TextAt(uint32_t pos, uint32_t end) const {
        return Utf16ToUtf8(ByteView{record_.data + pos, TextEnd(pos, end) - pos});
    }

    // Calls visit(block) for each child of parent in order; a child that does not fit ends the
    // walk and is passed to fail(error).
    template <typename Visit, typename Fail>
    void ForEachChild(const Block& parent, Visit visit, Fail fail) const {
        uint32_t pos = ChildrenStart(parent);
        while (pos < parent.end) {
            Block child;
            if (std::optional<ReadError> error = ReadBlock(pos, parent.end, child)) {
                fail(std::move(*error));
                return;
            }
            visit(child);
            pos = AlignToFour(child.end);  // at least a block header further
        }
    }

    ByteView Bytes(uint32_t pos, uint32_t count) const { return ByteView{record_.data + pos, count}; }

private:
    // The position of the first zero unit from pos on, or end (an odd last byte included).
    uint32_t TextEnd(uint32_t pos, uint32_t end) const {
        while (end - pos >= 2 && record_.U16At(pos) != 0) pos += 2;
        return end - pos >= 2 ? pos : end;
    }

    ByteView record_;
};

void ReadFixedInfo(const RecordReader& reader, const Block& root, VersionRecord& record) {
    if (root.valueLength == 0) return;
    const uint32_t available = root.end - root.valueStart;
    const uint32_t size = root.valueLength < available ? root.valueLength : available;
    if (size < kFixedFileInfoSize) {
        record.fixedInfoError = Malformed(MessageText(kFixedInfoTooShort, size));
        return;
    }
    const ByteView value = reader.Bytes(root.valueStart, size);
    if (value.U32At(0) != kFixedFileInfoSignature) {
        record.fixedInfoError = Malformed(MessageText(kFixedInfoSignature, value.U32At(0)));
        return;
    }
    record.hasFixedInfo = true;
    FixedFileInfo& info = record.fixedInfo;
    info.fileVersionMs = value.U32At(8);
    info.fileVersionLs = value.U32At(12);
    info.productVersionMs = value.U32At(16);
    info.productVersionLs = value.U32At(20);
    info.fileFlagsMask = value.U32At(24);
    info.fileFlags = value.U32At(28);
    info.fileOs = value.U32At(32);
    info.fileType = value.U32At(36);
    info.fileSubtype = value.U32At(40);
}

// The value of a hexadecimal digit, or -1 for any other character.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A table's key is the language and the code page as eight hex digits, nothing else: no sign,
// no "0x", no space (which a scanf conversion would take).
void ReadTableKey(VersionStringTable& table) {
    if (table.key.size() != 8) return;
    uint32_t value = 0;
    for (const char c : table.key) {
        const int digit = HexDigitValue(c);
        if (digit < 0) return;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    table.hasLanguage = true;
    table.language = static_cast<uint16_t>(value >> 16);
    table.codePage = static_cast<uint16_t>(value);
}

// The element that stands for a block of tables that could not be read.
VersionStringTable UnreadableTable(ReadError error) {
    VersionStringTable table;
    table.error = std::move(error);
    return table;
}

void ReadStringFileInfo(const RecordReader& reader, const Block& stringFileInfo, VersionRecord& record) {
    reader.ForEachChild(
        stringFileInfo,
        [&](const Block& tableBlock) {
            VersionStringTable table;
            table.key = tableBlock.key;
            ReadTableKey(table);
            reader.ForEachChild(
                tableBlock,
                [&](const Block& string) {
                    // The value runs to its zero unit or to the block's end, whatever wValueLength
                    // says: compilers disagree whether it counts bytes or units.
                    table.strings.push_back({string.key, reader.TextAt(string.valueStart, string.end), {}});
                },
                [&](ReadError error) { table.strings.push_back({{}, {}, std::move(error)}); });
            record.stringTables.push_back(std::move(table));
        },
        [&](ReadError error) { record.stringTables.push_back(UnreadableTable(std::move(error))); });
}

void ReadVarFileInfo(const RecordReader& reader, const Block& varFileInfo, VersionRecord& record) {
    reader.ForEachChild(
        varFileInfo,
        [&](const Block& var) {
            if (var.key != kTranslationKey) return;
            if (var.valueLength > var.end - var.valueStart) {
                record.translationsError =
                    Malformed(MessageText(kTranslationsPassBlock, var.valueStart, var.valueLength, var.end));
                return;
            }
            const ByteView value = reader.Bytes(var.valueStart, var.valueLength);
            for (uint32_t pos = 0; value.Holds(pos, kTranslationSize); pos += kTranslationSize) {
                record.translations.push_back({value.U16At(pos), value.U16At(pos + 2)});
            }
        },
        [&](ReadError error) { record.translationsError = std::move(error); });
}

}  // namespace

std::optional<ReadError> ReadVersionRecord(ByteView data, VersionRecord& record) {
    record = VersionRecord{};
    const RecordReader reader(data);
    Block root;
    if (std::optional<ReadError> error = reader.ReadBlock(0, data.size, root)) return error;
    if (root.key != kRecordKey) return Malformed(kNotVersionRecord);
    ReadFixedInfo(reader, root, record);
    reader.ForEachChild(
        root,
        [&](const Block& child) {
            if (child.key == kStringFileInfoKey) ReadStringFileInfo(reader, child, record);
            if (child.key == kVarFileInfoKey) ReadVarFileInfo(reader, child, record);
        },
        [&](ReadError blockError) { record.stringTables.push_back(UnreadableTable(std::move(blockError))); });
    return std::nullopt;
}

}  // namespace vantor
