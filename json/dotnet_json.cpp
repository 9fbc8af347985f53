// SPDX-License-Identifier: Apache-2.0
#include "json/dotnet_json.h"

#include <algorithm>
#include <cstdio>

#include "json/json_report.h"
#include "digest/digest.h"
#include "pe/debug_directory.h"
#include "pe/dotnet.h"
#include "pe/text_encoding.h"

namespace vantor {

namespace {

// The public key token: the last 8 bytes of the key's SHA-1 digest, in reverse order.
constexpr size_t kTokenSize = 8;

Json ErrorJson(const ReadError& error) { return vantor::ErrorJson(error.code, BytesAsText(error.message.c_str())); }

// Metadata strings are UTF-8 by the format's rule; a byte that breaks it shows as U+FFFD.
std::string Utf8Text(const std::string& bytes) {
    return RepairedUtf8(ByteView{reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size())});
}

std::string Hex(const std::string& bytes) {
    return HexDigits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The last kTokenSize bytes of the key's SHA-1 digest in reverse order; empty when the platform's
// library fails.
std::string PublicKeyToken(const std::string& publicKey) {
    Digest sha1(DigestAlgorithm::kSha1);
    sha1.Update(reinterpret_cast<const uint8_t*>(publicKey.data()), publicKey.size());
    const std::string digest = sha1.FinishHex();
    if (digest.size() < 2 * kTokenSize) return "";
    std::string token;
    for (size_t end = digest.size(); token.size() < 2 * kTokenSize; end -= 2) token += digest.substr(end - 2, 2);
    return token;
}

// The key and its token; nothing for an empty key (an assembly without a strong name).
void AddPublicKey(Json& object, const std::string& publicKey) {
    if (publicKey.empty()) return;
    object["public_key"] = Hex(publicKey);
    object["public_key_token"] = PublicKeyToken(publicKey);
}

std::string VersionText(const AssemblyVersion& version) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", version.major, version.minor, version.build, version.revision);
    return text;
}

Json DirectoryJson(const IMAGE_DATA_DIRECTORY& directory) {
    return {{"rva", directory.VirtualAddress}, {"size", directory.Size}};
}

// A part of `dotnet`, when the parts before it let it be read: its members, or its error.
template <typename Value, typename Write>
void WritePart(ObjectWriter& object, const char* name, const DotnetPart<Value>& part, Write write) {
    if (!part.reached) return;
    object.ObjectOrError(name, [&](ObjectWriter& member) {
        if (part.error) {
            member.Error(part.error->code, BytesAsText(part.error->message.c_str()));
            return;
        }
        write(part.value, member);
    });
}

// The output budget of each list of table rows (ObjectWriter::Array). A large application refers
// to a few hundred assemblies and carries a few hundred resources, some tens of KB; the caps on
// rows (up to 2,048) with names of 1 KiB and keys of 4 KiB allow tens of MB, as one name or key
// behind every row of a crafted table would make.
constexpr uint64_t kTableRowsBudget = uint64_t{2} << 20;

// A list of table rows: `entries`, each a row or its error alone, and `capped` when the table
// holds more rows than are listed.
template <typename Row, typename RowJson>
void WriteRows(const TableRows<Row>& rows, ObjectWriter& member, RowJson rowJson) {
    const bool whole = member.Array(
        "entries", rows.rows, [&](const Row& row) { return row.error ? ErrorJson(*row.error) : rowJson(row); },
        kTableRowsBudget);
    if (rows.capped) member.Member("capped", true);
    member.Cut(whole, kTableRowsBudget);
}

void WriteClrHeader(const IMAGE_COR20_HEADER& header, ObjectWriter& member) {
    member.Member("size", header.cb);
    member.Member("runtime_version", {{"major", header.MajorRuntimeVersion}, {"minor", header.MinorRuntimeVersion}});
    member.Member("flags", header.Flags);
    Json names = Json::array();
    for (const char* name : ClrHeaderFlagNames(header.Flags)) names.push_back(name);
    member.Member("flag_names", names);
    member.Member((header.Flags & kComImageNativeEntryPoint) != 0 ? "entry_point_rva" : "entry_point_token",
                  header.EntryPointTokenOrRva);
    member.Member("metadata", DirectoryJson(header.MetaData));
    member.Member("resources", DirectoryJson(header.Resources));
    member.Member("strong_name_signature", DirectoryJson(header.StrongNameSignature));
    member.Member("code_manager_table", DirectoryJson(header.CodeManagerTable));
    member.Member("vtable_fixups", DirectoryJson(header.VTableFixups));
    member.Member("export_address_table_jumps", DirectoryJson(header.ExportAddressTableJumps));
    member.Member("managed_native_header", DirectoryJson(header.ManagedNativeHeader));
}

void WriteMetadataRoot(const MetadataRoot& root, ObjectWriter& member) {
    member.Member("file_offset", root.fileOffset);
    member.Member("major_version", root.majorVersion);
    member.Member("minor_version", root.minorVersion);
    member.Member("version", BytesAsText(root.version.c_str()));
    Json streams = Json::array();
    for (const MetadataStream& stream : root.streams) {
        streams.push_back({{"name", BytesAsText(stream.name.c_str())}, {"offset", stream.offset}, {"size", stream.size}});
    }
    if (root.streamsEnd) streams.push_back(ErrorJson(*root.streamsEnd));
    member.Member("streams", streams);
    if (root.streamsCapped) member.Member("capped", true);
}

void WriteTables(const TableStreamHeader& header, ObjectWriter& member) {
    member.Member("stream", header.stream);
    member.Member("major_version", header.majorVersion);
    member.Member("minor_version", header.minorVersion);
    member.Member("heap_sizes", header.heapSizes);
    Json wide = Json::array();
    if ((header.heapSizes & kWideStringIndexes) != 0) wide.push_back("#Strings");
    if ((header.heapSizes & kWideGuidIndexes) != 0) wide.push_back("#GUID");
    if ((header.heapSizes & kWideBlobIndexes) != 0) wide.push_back("#Blob");
    member.Member("wide_heaps", wide);
    Json rows = Json::object();
    for (uint32_t table = 0; table < kMetadataTableBits; ++table) {
        if ((header.valid >> table & 1) == 0) continue;
        if (const char* name = MetadataTableName(table)) {
            rows[name] = header.rows[table];
        } else {
            char number[8];
            std::snprintf(number, sizeof number, "0x%02X", table);
            rows[number] = header.rows[table];
        }
    }
    member.Member("row_counts", rows);
}

void WriteAssembly(const AssemblyRow& assembly, ObjectWriter& member) {
    Json object = {{"name", Utf8Text(assembly.name)},
                   {"version", VersionText(assembly.version)},
                   {"culture", Utf8Text(assembly.culture)},
                   {"flags", assembly.flags},
                   {"hash_algorithm", assembly.hashAlgorithm}};
    AddPublicKey(object, assembly.publicKey);
    for (const auto& item : object.items()) member.Member(item.key().c_str(), item.value());
}

void WriteModule(const ModuleRow& module, ObjectWriter& member) {
    member.Member("name", Utf8Text(module.name));
    if (module.hasMvid) member.Member("mvid", GuidText(module.mvid));
}

Json AssemblyRefJson(const AssemblyRefRow& row) {
    Json object = {{"name", Utf8Text(row.name)},
                   {"version", VersionText(row.version)},
                   {"culture", Utf8Text(row.culture)},
                   {"flags", row.flags}};
    if ((row.flags & kAssemblyRefPublicKey) != 0) {
        AddPublicKey(object, row.publicKeyOrToken);
    } else if (!row.publicKeyOrToken.empty()) {
        object["public_key_token"] = Hex(row.publicKeyOrToken);
    }
    return object;
}

Json ManifestResourceJson(const ManifestResourceRow& row) {
    Json object = {{"name", Utf8Text(row.name)}, {"offset", row.offset}, {"flags", row.flags}};
    // ManifestResourceAttributes.VisibilityMask
    const uint32_t visibility = row.flags & 0x7;
    if (visibility == 1) object["visibility"] = "public";
    if (visibility == 2) object["visibility"] = "private";
    if (row.implementationRow != 0) {
        object["implementation"] = {{"table", MetadataTableName(row.implementationTable)}, {"row", row.implementationRow}};
    }
    return object;
}

}  // namespace

void WriteDotnetMembers(const PeFile& pe, ObjectWriter& object) {
    if (!HasClrHeader(pe)) return;
    object.ObjectOrError("dotnet", [&](ObjectWriter& member) {
        DotnetImage image;
        ReadDotnet(pe, image);
        WritePart(member, "clr_header", image.clrHeader, WriteClrHeader);
        WritePart(member, "metadata", image.metadata, WriteMetadataRoot);
        WritePart(member, "tables", image.tables, WriteTables);
        WritePart(member, "assembly", image.assembly, WriteAssembly);
        WritePart(member, "module", image.module, WriteModule);
        WritePart(member, "assembly_refs", image.assemblyRefs,
                  [](const TableRows<AssemblyRefRow>& rows, ObjectWriter& list) { WriteRows(rows, list, AssemblyRefJson); });
        WritePart(member, "module_refs", image.moduleRefs, [](const TableRows<ModuleRefRow>& rows, ObjectWriter& list) {
            WriteRows(rows, list, [](const ModuleRefRow& row) { return Json{{"name", Utf8Text(row.name)}}; });
        });
        WritePart(member, "manifest_resources", image.manifestResources,
                  [](const TableRows<ManifestResourceRow>& rows, ObjectWriter& list) { WriteRows(rows, list, ManifestResourceJson); });
    });
}

}  // namespace vantor
