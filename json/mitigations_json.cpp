// SPDX-License-Identifier: Apache-2.0
#include "json/mitigations_json.h"

#include "json/json_values.h"
#include "pe/mitigations.h"

namespace vantor {

namespace {

// Each form picks a JSON type: a pointer becomes hex text, a flag becomes true for any nonzero
// value, and text stays text. A number, or any form the switch does not name, falls through to the
// raw value.
Json FieldJson(const MitigationField& field) {
    switch (field.form) {
        case MitigationField::Form::kPointer:
            return HexText(field.value);
        case MitigationField::Form::kFlag:
            return field.value != 0;
        case MitigationField::Form::kText:
            return field.text;
        case MitigationField::Form::kNumber:
            break;
    }
    return field.value;
}

}  // namespace

// Each mitigation becomes a member under its own name. When it carries an error, that member holds
// only `error` and `code`, in place of `enabled` and `read_from`.
void WriteMitigations(const PeFile& pe, ObjectWriter& member) {
    for (const Mitigation& mitigation : ReadMitigations(pe)) {
        member.Object(mitigation.name, [&](ObjectWriter& verdict) {
            if (!mitigation.error.empty()) {
                verdict.Error(mitigation.errorCode, mitigation.error);
                return;
            }
            verdict.Member("enabled", mitigation.enabled);
            Json fields = Json::object();
            // Fields are keyed by name. If two fields share a name, the later value overwrites the
            // earlier one, and the member keeps its first position.
            for (const MitigationField& field : mitigation.readFrom) fields[field.name] = FieldJson(field);
            verdict.Member("read_from", fields);
        });
    }
}

}  // namespace vantor
