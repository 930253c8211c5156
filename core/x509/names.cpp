#include "core/x509/names.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>

#include <array>
#include <string_view>
#include <utility>

#include "core/util/utf8.hpp"

namespace tavrik_sign_core::x509 {

namespace {

constexpr std::string_view kCommonNameOid = "2.5.4.3";

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kLabels{{
    {"2.5.4.3", "CN"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"0.9.2342.19200300.100.1.25", "DC"},
    {"1.2.840.113549.1.9.1", "Email"},
    {"2.5.4.0", "objectClass"},
    {"2.5.4.1", "aliasedEntryName"},
    {"2.5.4.2", "knowledgeInformation"},
    {"2.5.4.4", "surname"},
    {"2.5.4.5", "serialNumber"},
    {"2.5.4.9", "streetAddress"},
    {"2.5.4.12", "title"},
    {"2.5.4.13", "description"},
    {"2.5.4.14", "searchGuide"},
    {"2.5.4.15", "businessCategory"},
    {"2.5.4.16", "postalAddress"},
    {"2.5.4.17", "postalCode"},
    {"2.5.4.41", "name"},
    {"2.5.4.42", "givenName"},
    {"2.5.4.43", "initials"},
    {"2.5.4.44", "generationQualifier"},
    {"2.5.4.45", "uniqueIdentifier"},
    {"2.5.4.46", "dnQualifier"},
}};

std::string label_of(const std::string& oid) {
    for (const auto& [dotted, label] : kLabels) {
        if (dotted == oid)
            return std::string(label);
    }
    return fmt::format("OID({})", oid);
}

enum Universal : std::uint32_t {
    kObjectDescriptor = 7,
    kUtf8String = 12,
    kNumericString = 18,
    kPrintableString = 19,
    kT61String = 20,
    kVideotexString = 21,
    kIa5String = 22,
    kGraphicString = 25,
    kVisibleString = 26,
    kGeneralString = 27,
    kBmpString = 30,
};

bool is_text_string(const NameAttribute& a) {
    if (a.value_class != TagClass::Universal)
        return false;
    switch (a.value_tag) {
        case kObjectDescriptor:
        case kUtf8String:
        case kNumericString:
        case kPrintableString:
        case kT61String:
        case kVideotexString:
        case kIa5String:
        case kGraphicString:
        case kVisibleString:
        case kGeneralString:
            return true;
        default:
            return false;
    }
}

// UTF-16 big-endian to UTF-8; nothing for an odd length or a lone surrogate.
std::optional<std::string> utf16be_to_utf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    std::string out;
    auto unit = [&](std::size_t i) -> char32_t {
        return (static_cast<unsigned char>(bytes[i]) << 8) |
               static_cast<unsigned char>(bytes[i + 1]);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= bytes.size())
                return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        char encoded[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(encoded, length, cp);
        out.append(encoded, length);
    }
    return out;
}

std::string upper_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) out += fmt::format("{:02X}", b);
    return out;
}

std::optional<std::string> value_text(const NameAttribute& a) {
    if (is_text_string(a)) {
        if (!util::is_valid_utf8(a.value))
            return std::nullopt;
        return a.value;
    }
    if (a.value_class == TagClass::Universal && a.value_tag == kBmpString) {
        return utf16be_to_utf8(a.value);
    }
    return upper_hex(a.value);
}

std::optional<NameAttribute> decode_attribute(const DerElement& element) {
    if (!element.is_universal(tag::kSequence) || !element.constructed)
        return std::nullopt;
    DerCursor fields(element.content);
    auto type = fields.next();
    auto value = fields.next();
    if (!type || !value || !fields.at_end() || !type->is_universal(tag::kOid))
        return std::nullopt;
    auto oid = oid_text(type->content);
    if (!oid)
        return std::nullopt;
    return NameAttribute{std::move(*oid), value->tag_class, value->tag_number,
                         std::string(value->content.begin(), value->content.end())};
}

}  // namespace

std::optional<DistinguishedName> decode_name(ByteView der) {
    auto outer = read_der_element(der);
    if (!outer || !outer->is_universal(tag::kSequence) || !outer->constructed)
        return std::nullopt;
    DistinguishedName name;
    DerCursor sets(outer->content);
    while (!sets.at_end()) {
        auto set = sets.next();
        if (!set || !set->is_universal(tag::kSet) || !set->constructed)
            return std::nullopt;
        std::vector<NameAttribute> relative;
        DerCursor attributes(set->content);
        while (!attributes.at_end()) {
            auto element = attributes.next();
            if (!element)
                return std::nullopt;
            auto attribute = decode_attribute(*element);
            if (!attribute)
                return std::nullopt;
            relative.push_back(std::move(*attribute));
        }
        name.relative_names.push_back(std::move(relative));
    }
    return name;
}

std::string name_text(const DistinguishedName& name) {
    std::string text;
    for (std::size_t r = 0; r < name.relative_names.size(); ++r) {
        if (r > 0)
            text += ", ";
        const auto& relative = name.relative_names[r];
        for (std::size_t a = 0; a < relative.size(); ++a) {
            if (a > 0)
                text += " + ";
            auto value = value_text(relative[a]);
            if (!value)
                return std::string(kInvalidNameText);
            text += label_of(relative[a].type_oid);
            text += '=';
            text += *value;
        }
    }
    return text;
}

std::string name_text(ByteView der) {
    auto name = decode_name(der);
    return name ? name_text(*name) : std::string(kInvalidNameText);
}

std::string first_common_name(const DistinguishedName& name) {
    for (const auto& relative : name.relative_names) {
        for (const auto& attribute : relative) {
            if (attribute.type_oid != kCommonNameOid)
                continue;
            const bool plain_string =
                attribute.value_class == TagClass::Universal &&
                (attribute.value_tag == kUtf8String || attribute.value_tag == kNumericString ||
                 attribute.value_tag == kPrintableString || attribute.value_tag == kIa5String);
            if (plain_string && util::is_valid_utf8(attribute.value))
                return attribute.value;
            return {};
        }
    }
    return {};
}

}  // namespace tavrik_sign_core::x509
