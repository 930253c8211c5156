/*
 * Decodes a DER Name into attribute views and renders it as text. decode_name checks the SEQUENCE
 * OF SET OF shape and records each attribute with the index of its SET. name_text walks those
 * indices, joining sets with ", " and the attributes of one set with " + ". Types are labelled
 * from a table and values rendered as UTF-8 text or uppercase hex. The decoded attributes point
 * into the caller's buffer, so that buffer must outlive them.
 */
#include "core/x509/names.hpp"

#include <unicode/utf8.h>

#include <array>
#include <string_view>
#include <utility>

#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::x509 {

namespace {

// Attribute types by the content octets of their object identifiers.
using namespace std::string_view_literals;

constexpr std::string_view kCommonName = "\x55\x04\x03"sv;  // 2.5.4.3

constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kLabels{{
    {kCommonName, "CN"},
    {"\x55\x04\x06"sv, "C"},
    {"\x55\x04\x07"sv, "L"},
    {"\x55\x04\x08"sv, "ST"},
    {"\x55\x04\x0A"sv, "O"},
    {"\x55\x04\x0B"sv, "OU"},
    {"\x09\x92\x26\x89\x93\xF2\x2C\x64\x01\x19"sv, "DC"},  // 0.9.2342.19200300.100.1.25
    {"\x2A\x86\x48\x86\xF7\x0D\x01\x09\x01"sv, "Email"},   // 1.2.840.113549.1.9.1
    {"\x55\x04\x00"sv, "objectClass"},
    {"\x55\x04\x01"sv, "aliasedEntryName"},
    {"\x55\x04\x02"sv, "knowledgeInformation"},
    {"\x55\x04\x04"sv, "surname"},
    {"\x55\x04\x05"sv, "serialNumber"},
    {"\x55\x04\x09"sv, "streetAddress"},
    {"\x55\x04\x0C"sv, "title"},
    {"\x55\x04\x0D"sv, "description"},
    {"\x55\x04\x0E"sv, "searchGuide"},
    {"\x55\x04\x0F"sv, "businessCategory"},
    {"\x55\x04\x10"sv, "postalAddress"},
    {"\x55\x04\x11"sv, "postalCode"},
    {"\x55\x04\x29"sv, "name"},
    {"\x55\x04\x2A"sv, "givenName"},
    {"\x55\x04\x2B"sv, "initials"},
    {"\x55\x04\x2C"sv, "generationQualifier"},
    {"\x55\x04\x2D"sv, "uniqueIdentifier"},
    {"\x55\x04\x2E"sv, "dnQualifier"},
}};

std::string_view text_of(ByteView bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The labels of the 2.5.4 arc, which nearly every attribute is in, by the
// last octet of the identifier.
constexpr std::size_t kArcSize = 64;
// Runs at compile time. Each three-octet entry that begins 55 04 is placed at the index of its
// last octet, so the common-name entry lands at index 3. Every last octet in the table is below
// 64.
constexpr std::array<std::string_view, kArcSize> make_arc_labels() {
    std::array<std::string_view, kArcSize> labels{};
    for (const auto& [encoded, label] : kLabels) {
        if (encoded.size() == 3 && encoded.starts_with("\x55\x04"))
            labels[static_cast<unsigned char>(encoded[2])] = label;
    }
    return labels;
}
constexpr auto kArcLabels = make_arc_labels();

std::optional<std::string_view> short_label(ByteView type) {
    // A 2.5.4 type is answered from the array alone. A type in that arc without a label returns
    // nothing and is never looked up in the table.
    if (type.size() == 3 && type[0] == 0x55 && type[1] == 0x04) {
        if (type[2] < kArcSize && !kArcLabels[type[2]].empty())
            return kArcLabels[type[2]];
        return std::nullopt;
    }
    // Other arcs are matched by comparing whole octet strings in a linear scan of the table.
    for (const auto& [encoded, label] : kLabels) {
        if (encoded == text_of(type))
            return label;
    }
    return std::nullopt;
}

void append_label(std::string& text, ByteView type) {
    if (auto label = short_label(type)) {
        text += *label;
        return;
    }
    text += "OID(";
    // This branch has no label, so it depends on decode_attribute having admitted only types that
    // are labelled or that oid_text renders.
    text += *oid_text(type);  // decode_name admits well-formed identifiers only
    text += ')';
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

// BMPString is absent because it needs UTF-16 conversion. The types listed here are copied as raw
// bytes once they pass UTF-8 validation, so T61 or other non-UTF-8 bytes make the whole name
// invalid.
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
        // A low surrogate with no high surrogate before it is rejected.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate needs a following unit; i + 2 >= size means it is the last unit.
            if (i + 2 >= bytes.size())
                return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF)
                return std::nullopt;
            // A pair combines into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
            // = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            // Steps over the low unit; the loop's own += 2 then moves past the pair.
            i += 2;
        }
        char encoded[U8_MAX_LENGTH];
        std::size_t length = 0;
        // U8_APPEND_UNSAFE does no range check. Here cp is below 0x110000 and is not a surrogate,
        // and the buffer holds U8_MAX_LENGTH bytes.
        U8_APPEND_UNSAFE(encoded, length, cp);
        out.append(encoded, length);
    }
    return out;
}

void append_upper_hex(std::string& text, ByteView bytes) {
    static constexpr std::string_view kDigits = util::kUpperHexDigits;
    for (std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
}

// False when a string value is not valid text.
bool append_value_text(std::string& text, const NameAttribute& a) {
    if (is_text_string(a)) {
        if (!util::is_valid_utf8(text_of(a.value)))
            return false;
        text += text_of(a.value);
        return true;
    }
    // BMPString decoding fails on an odd length or a lone surrogate, and name_text then returns
    // kInvalidNameText for the whole name.
    if (a.value_class == TagClass::Universal && a.value_tag == kBmpString) {
        auto decoded = utf16be_to_utf8(text_of(a.value));
        if (!decoded)
            return false;
        text += *decoded;
        return true;
    }
    // Any other value, such as a non-string universal type or a context-specific value, prints as
    // uppercase hex of its content with no separators; content 0A 1B prints as 0A1B.
    append_upper_hex(text, a.value);
    return true;
}

std::optional<NameAttribute> decode_attribute(const DerElement& element,
                                              std::size_t relative_name) {
    if (!element.is_universal(tag::kSequence) || !element.constructed)
        return std::nullopt;
    DerCursor fields(element.content);
    auto type = fields.next();
    auto value = fields.next();
    if (!type || !value || !fields.at_end() || !type->is_universal(tag::kOid))
        return std::nullopt;
    // The type must be labelled or render as dotted text, which is what append_label relies on
    // later.
    if (!short_label(type->content) && !oid_text(type->content))
        return std::nullopt;
    return NameAttribute{type->content, value->tag_class, value->tag_number, value->content,
                         relative_name};
}

}  // namespace

std::optional<DistinguishedName> decode_name(ByteView der) {
    auto outer = read_der_element(der);
    if (!outer || !outer->is_universal(tag::kSequence) || !outer->constructed)
        return std::nullopt;
    DistinguishedName name;
    name.attributes.reserve(8);
    DerCursor sets(outer->content);
    while (!sets.at_end()) {
        auto set = sets.next();
        if (!set || !set->is_universal(tag::kSet) || !set->constructed)
            return std::nullopt;
        DerCursor attributes(set->content);
        while (!attributes.at_end()) {
            auto element = attributes.next();
            if (!element)
                return std::nullopt;
            // Each attribute takes the current SET count as its relative_name, so the attributes
            // stay grouped in ascending order, which name_text relies on.
            auto attribute = decode_attribute(*element, name.relative_name_count);
            if (!attribute)
                return std::nullopt;
            name.attributes.push_back(*attribute);
        }
        // The count also rises for an empty SET, which leaves an empty slot between separators in
        // name_text.
        ++name.relative_name_count;
    }
    return name;
}

std::string name_text(const DistinguishedName& name) {
    std::size_t estimate = 0;
    // Eight extra bytes per attribute roughly cover the label, '=' and separators. The estimate
    // only reserves capacity, so a low guess just means a reallocation.
    for (const NameAttribute& attribute : name.attributes) estimate += attribute.value.size() + 8;
    std::string text;
    text.reserve(estimate);
    auto attribute = name.attributes.begin();
    // One iterator advances across all relative names. Because the attributes are ordered by
    // relative_name, the inner loop takes exactly the run that belongs to r. An empty SET leaves
    // nothing after its ", ", as in "C=BR, , CN=X".
    for (std::size_t r = 0; r < name.relative_name_count; ++r) {
        if (r > 0)
            text += ", ";
        for (bool first = true; attribute != name.attributes.end() && attribute->relative_name == r;
             ++attribute, first = false) {
            if (!first)
                text += " + ";
            append_label(text, attribute->type);
            text += '=';
            // One bad value discards the partial text, and the fixed invalid marker is returned
            // instead.
            if (!append_value_text(text, *attribute))
                return std::string(kInvalidNameText);
        }
    }
    return text;
}

std::string name_text(ByteView der) {
    auto name = decode_name(der);
    return name ? name_text(*name) : std::string(kInvalidNameText);
}

std::string first_common_name(const DistinguishedName& name) {
    for (const NameAttribute& attribute : name.attributes) {
        // Types are compared by raw OID octets. The first common name found decides the result,
        // even when its value is rejected.
        if (text_of(attribute.type) != kCommonName)
            continue;
        const bool plain_string =
            attribute.value_class == TagClass::Universal &&
            (attribute.value_tag == kUtf8String || attribute.value_tag == kNumericString ||
             attribute.value_tag == kPrintableString || attribute.value_tag == kIa5String);
        // An empty value passes this check and returns empty text, which is indistinguishable from
        // a rejected value.
        if (plain_string && util::is_valid_utf8(text_of(attribute.value)))
            return std::string(text_of(attribute.value));
        return {};
    }
    return {};
}

}  // namespace tavrik_sign_core::x509
