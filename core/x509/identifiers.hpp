#pragma once

// The ICP-Brasil identifiers that certificates carry as otherName entries of
// subjectAltName (CPF, CNPJ, the responsible person's CPF and name, ...).

#include <optional>
#include <string>
#include <vector>

#include "core/x509/certificate.hpp"
#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

struct OtherName {
    std::string type_oid;  // dotted-decimal
    ByteView value_field;  // the [0] element: tag, length and content
};

// The otherName entries of a subjectAltName extension value, in encoded
// order; nothing when the value is not a well-formed GeneralNames.
std::optional<std::vector<OtherName>> decode_other_names(ByteView extension_value);

// The text of an otherName value: the content of the innermost element when
// the value reads as DER (no tag is checked), otherwise the raw bytes; decoded
// as lossy UTF-8 with trailing U+0000 removed.
std::string other_name_text(ByteView value_field);

// Records one otherName in `info.identifiers` and the matching optional field.
// A later entry with the same key replaces an earlier one.
void apply_other_name(CertificateInfo& info, const std::string& type_oid, const std::string& value);

}  // namespace tavrik_sign_core::x509
