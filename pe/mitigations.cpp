// SPDX-License-Identifier: Apache-2.0
// Each verdict follows the flag's or the field's meaning in the PE format's documentation and the
// linker option that sets it (doc/vantor-json.md#mitigations lists them). The load configuration,
// the debug directory and the certificate table are read once, by their own readers; a part that
// cannot be read fails only the verdicts that depend on it.
#include "pe/mitigations.h"

#include "pe/certificates.h"
#include "pe/debug_directory.h"
#include "pe/load_config.h"
#include "pe/message_text.h"

namespace vantor {

namespace {

// IMAGE_FILE_HEADER.Characteristics
constexpr uint16_t kRelocsStripped = 0x0001;  // IMAGE_FILE_RELOCS_STRIPPED
// IMAGE_OPTIONAL_HEADER.DllCharacteristics
constexpr uint16_t kHighEntropyVa = 0x0020;   // /HIGHENTROPYVA
constexpr uint16_t kDynamicBase = 0x0040;     // /DYNAMICBASE
constexpr uint16_t kForceIntegrity = 0x0080;  // /INTEGRITYCHECK
constexpr uint16_t kNxCompat = 0x0100;        // /NXCOMPAT
constexpr uint16_t kNoSeh = 0x0400;           // the image has no exception handler at all
constexpr uint16_t kAppContainer = 0x1000;    // /APPCONTAINER
constexpr uint16_t kGuardCf = 0x4000;         // /GUARD:CF
// The load configuration's GuardFlags
constexpr uint64_t kCfInstrumented = 0x100;  // IMAGE_GUARD_CF_INSTRUMENTED
// The debug directory's extended DLL characteristics (/CETCOMPAT)
constexpr uint32_t kDebugTypeExDllCharacteristics = 20;  // IMAGE_DEBUG_TYPE_EX_DLLCHARACTERISTICS
constexpr uint32_t kCetCompat = 0x1;                     // IMAGE_DLLCHARACTERISTICS_EX_CET_COMPAT
// WIN_CERTIFICATE.wCertificateType
constexpr uint16_t kPkcsSignedData = 0x0002;  // WIN_CERT_TYPE_PKCS_SIGNED_DATA

constexpr uint16_t kMachineI386 = 0x014C;  // the one machine whose exception handlers live on the stack

constexpr char kExDllCharacteristicsNotInFile[] =
    "The extended DLL characteristics at file offset 0x%X pass the end of the file";
constexpr char kExDllCharacteristicsTooShort[] = "The extended DLL characteristics entry holds %u bytes, fewer than 4";

using Form = MitigationField::Form;

MitigationField Number(const char* name, uint64_t value) { return {name, Form::kNumber, value}; }
MitigationField Flag(const char* name, bool value) { return {name, Form::kFlag, value ? 1u : 0u}; }
MitigationField Text(const char* name, const char* text) { return {name, Form::kText, 0, text}; }

// The load configuration, read once; `readable` false when the image has one that cannot be read.
struct LoadConfigFacts {
    LoadConfig config;
    bool present = false;
    bool readable = true;

    explicit LoadConfigFacts(const PeFile& pe) {
        present = ReadLoadConfig(pe, config);
        readable = present || config.errorCode == ErrorCode::kAbsent;
    }
    // The field's value, 0 when the image does not carry it.
    uint64_t ValueOf(LoadConfigField field) const { return present ? config.Value(field).value_or(0) : 0; }
    // Adds the field to a verdict's fields: its value, or "absent" when the structure (or the image)
    // does not carry it. Nothing when the load configuration cannot be read.
    void Add(Mitigation& mitigation, const char* name, LoadConfigField field) const {
        if (!readable) return;
        const std::optional<uint64_t> value = present ? config.Value(field) : std::nullopt;
        if (!value) {
            mitigation.readFrom.push_back(Text(name, "absent"));
        } else {
            mitigation.readFrom.push_back({name, IsPointerSized(field) ? Form::kPointer : Form::kNumber, *value});
        }
    }
    // Fails a verdict that depends on the load configuration when it cannot be read.
    bool FailUnreadable(Mitigation& mitigation) const {
        if (readable) return false;
        mitigation.readFrom.clear();
        mitigation.error = config.error;
        mitigation.errorCode = config.errorCode;
        return true;
    }
};

// The extended DLL characteristics of the debug directory's entry of type 20, the first one; or
// the error of the directory or the entry, with kAbsent when there is none.
struct ExDllCharacteristics {
    bool found = false;
    uint32_t value = 0;
    std::string error;
    ErrorCode errorCode = ErrorCode::kAbsent;
};

ExDllCharacteristics ReadExDllCharacteristics(const PeFile& pe) {
    ExDllCharacteristics result;
    DebugDirectory debug;
    if (!ReadDebugDirectory(pe, debug)) {
        result.error = debug.error;
        result.errorCode = debug.errorCode;
        return result;
    }
    for (const DebugEntry& entry : debug.entries) {
        if (entry.entry.Type != kDebugTypeExDllCharacteristics) continue;
        if (entry.entry.SizeOfData < sizeof result.value) {
            result.error = MessageText(kExDllCharacteristicsTooShort, entry.entry.SizeOfData);
            result.errorCode = ErrorCode::kMalformed;
        } else if (!pe.ReadAt(entry.entry.PointerToRawData, &result.value, sizeof result.value)) {
            result.error = MessageText(kExDllCharacteristicsNotInFile, entry.entry.PointerToRawData);
            result.errorCode = ErrorCode::kOutsideFile;
        } else {
            result.found = true;
        }
        return result;
    }
    return result;
}

}  // namespace

std::vector<Mitigation> ReadMitigations(const PeFile& pe) {
    const uint16_t dllCharacteristics = pe.WithOptionalHeader([](const auto& h) { return h.DllCharacteristics; });
    const uint16_t characteristics = pe.fileHeader.Characteristics;
    const uint16_t machine = pe.fileHeader.Machine;
    const MitigationField dllField = Number("dll_characteristics", dllCharacteristics);
    const LoadConfigFacts loadConfig(pe);
    std::vector<Mitigation> verdicts;

    const IMAGE_DATA_DIRECTORY relocations =
        pe.GetDataDirectory(kBaseRelocationDirectoryEntry).value_or(IMAGE_DATA_DIRECTORY{});
    const bool aslr = (dllCharacteristics & kDynamicBase) != 0 && relocations.VirtualAddress != 0 &&
                      relocations.Size != 0 && (characteristics & kRelocsStripped) == 0;
    verdicts.push_back({"aslr", aslr,
                        {dllField, Number("characteristics", characteristics),
                         Number("relocations_rva", relocations.VirtualAddress),
                         Number("relocations_size", relocations.Size)}});

    verdicts.push_back({"high_entropy_va", (dllCharacteristics & kHighEntropyVa) != 0 && pe.isPe32Plus && aslr,
                        {dllField, Text("kind", pe.isPe32Plus ? "PE32+" : "PE32"), Flag("aslr", aslr)}});

    verdicts.push_back({"dep", (dllCharacteristics & kNxCompat) != 0, {dllField}});

    {
        Mitigation guard{"control_flow_guard", false, {dllField}};
        loadConfig.Add(guard, "guard_flags", LoadConfigField::kGuardFlags);
        loadConfig.Add(guard, "guard_cf_function_table", LoadConfigField::kGuardCfFunctionTable);
        loadConfig.Add(guard, "guard_cf_function_count", LoadConfigField::kGuardCfFunctionCount);
        // Without the header's flag the loader ignores the load configuration's guard fields.
        if ((dllCharacteristics & kGuardCf) == 0 || !loadConfig.FailUnreadable(guard)) {
            guard.enabled = (dllCharacteristics & kGuardCf) != 0 &&
                            (loadConfig.ValueOf(LoadConfigField::kGuardFlags) & kCfInstrumented) != 0 &&
                            loadConfig.ValueOf(LoadConfigField::kGuardCfFunctionTable) != 0 &&
                            loadConfig.ValueOf(LoadConfigField::kGuardCfFunctionCount) != 0;
        }
        verdicts.push_back(std::move(guard));
    }

    {
        Mitigation seh{"safe_seh", false, {Number("machine", machine)}};
        if (machine != kMachineI386) {
            // x64, ARM and ARM64 unwind through the exception directory's tables: no handler
            // address on the stack to overwrite, and no /SAFESEH to ask for.
            seh.readFrom.push_back(Text("exception_handling", "table-based"));
        } else {
            seh.readFrom.push_back(dllField);
            loadConfig.Add(seh, "se_handler_table", LoadConfigField::kSeHandlerTable);
            loadConfig.Add(seh, "se_handler_count", LoadConfigField::kSeHandlerCount);
            // An image without handlers needs no table of them.
            if ((dllCharacteristics & kNoSeh) != 0) {
                seh.enabled = true;
            } else if (!loadConfig.FailUnreadable(seh)) {
                seh.enabled = loadConfig.ValueOf(LoadConfigField::kSeHandlerTable) != 0 &&
                              loadConfig.ValueOf(LoadConfigField::kSeHandlerCount) != 0;
            }
        }
        verdicts.push_back(std::move(seh));
    }

    {
        Mitigation cookie{"stack_cookie", false, {}};
        loadConfig.Add(cookie, "security_cookie", LoadConfigField::kSecurityCookie);
        if (!loadConfig.FailUnreadable(cookie)) {
            cookie.enabled = loadConfig.ValueOf(LoadConfigField::kSecurityCookie) != 0;
        }
        verdicts.push_back(std::move(cookie));
    }

    {
        Mitigation cet{"cet_compat", false, {}};
        const ExDllCharacteristics ex = ReadExDllCharacteristics(pe);
        if (ex.found) {
            cet.enabled = (ex.value & kCetCompat) != 0;
            cet.readFrom.push_back(Number("ex_dll_characteristics", ex.value));
        } else if (ex.errorCode == ErrorCode::kAbsent) {
            cet.readFrom.push_back(Text("ex_dll_characteristics", "absent"));
        } else {
            cet.error = ex.error;
            cet.errorCode = ex.errorCode;
        }
        verdicts.push_back(std::move(cet));
    }

    verdicts.push_back({"force_integrity", (dllCharacteristics & kForceIntegrity) != 0, {dllField}});
    verdicts.push_back({"app_container", (dllCharacteristics & kAppContainer) != 0, {dllField}});

    {
        Mitigation signature{"signed", false, {}};
        CertificateTable table;
        if (ReadCertificateTable(pe, table) || table.errorCode == ErrorCode::kAbsent) {
            uint64_t signedData = 0;
            for (const WIN_CERTIFICATE_HEADER& certificate : table.certificates) {
                if (certificate.wCertificateType == kPkcsSignedData) ++signedData;
            }
            signature.enabled = signedData != 0;
            signature.readFrom = {Number("certificate_entries", table.certificates.size()),
                                  Number("pkcs_signed_data_entries", signedData)};
        } else {
            signature.error = table.error;
            signature.errorCode = table.errorCode;
        }
        verdicts.push_back(std::move(signature));
    }
    return verdicts;
}

}  // namespace vantor
