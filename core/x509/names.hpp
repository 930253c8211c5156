#pragma once

// Distinguished names as the agent shows and matches them: a text form that
// lists the relative names in encoded order, and the first common name.

#include <optional>
#include <string>
#include <vector>

#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// Views into the encoding the name was decoded from.
struct NameAttribute {
    ByteView type;  // content octets of a well-formed OBJECT IDENTIFIER
    TagClass value_class = TagClass::Universal;
    std::uint32_t value_tag = 0;
    ByteView value;                 // the value's content octets
    std::size_t relative_name = 0;  // the place of its relative name, from 0
};

struct DistinguishedName {
    std::size_t relative_name_count = 0;  // empty relative names included
    // In encoded order, so grouped by relative name.
    std::vector<NameAttribute> attributes;
};

// Decodes the DER of a Name (SEQUENCE OF SET OF AttributeTypeAndValue);
// nothing when it does not have that shape. The result points into `der`.
std::optional<DistinguishedName> decode_name(ByteView der);

inline constexpr std::string_view kInvalidNameText = "<X509Error: Invalid X.509 name>";

// "C=BR, O=ICP-Brasil, CN=Fulano"; the attributes of one relative name joined
// by " + ". kInvalidNameText when a string value is not valid text.
std::string name_text(const DistinguishedName& name);
// The same for an encoded name; kInvalidNameText when it does not decode.
std::string name_text(ByteView der);

// The value of the first common-name attribute when it is a non-empty, valid
// UTF8String, NumericString, PrintableString or IA5String; empty text
// otherwise. A later common name is never consulted.
std::string first_common_name(const DistinguishedName& name);

}  // namespace tavrik_sign_core::x509
