// SPDX-License-Identifier: Apache-2.0
// The defences an image was built with, as the loader and the system read them from its headers,
// its load configuration, its debug directory and its certificate table; each verdict keeps the
// fields it was decided from, so that a reader can check it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pe/error_code.h"
#include "pe/pe_file.h"

namespace vantor {

// One field a verdict was decided from, with its value.
struct MitigationField {
    enum class Form {
        kNumber,   // a header field or a 2- or 4-byte load configuration field
        kPointer,  // a pointer-sized load configuration field (hexadecimal, as `load_config` writes it)
        kFlag,     // true or false
        kText,     // `text`
    };
    MitigationField(const char* fieldName, Form fieldForm, uint64_t fieldValue, const char* fieldText = nullptr)
        : name(fieldName), form(fieldForm), value(fieldValue), text(fieldText) {}

    const char* name;  // snake_case, as the member that shows the field names it
    Form form;
    uint64_t value;
    const char* text;
};

struct Mitigation {
    Mitigation(const char* mitigationName, bool isEnabled, std::vector<MitigationField> fields)
        : name(mitigationName), enabled(isEnabled), readFrom(std::move(fields)) {}

    const char* name;  // snake_case: "aslr", "high_entropy_va", ...
    bool enabled = false;
    std::vector<MitigationField> readFrom;
    // Why a part the verdict needs cannot be read; `enabled` and `readFrom` are then unset.
    std::string error;
    ErrorCode errorCode = ErrorCode::kMalformed;
};

// The ten verdicts in a fixed order: aslr, high_entropy_va, dep, control_flow_guard, safe_seh,
// stack_cookie, cet_compat, force_integrity, app_container, signed.
std::vector<Mitigation> ReadMitigations(const PeFile& pe);

}  // namespace vantor
