#include "core/x509/strict_fields.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/util/utf8.hpp"

namespace tavrik_sign_core::x509 {

namespace {

// Identifier octets: class, constructed bit and tag number in one byte.
namespace id {
constexpr std::uint8_t kBoolean = 0x01;
constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kOid = 0x06;
constexpr std::uint8_t kUtf8String = 0x0C;
constexpr std::uint8_t kNumericString = 0x12;
constexpr std::uint8_t kPrintableString = 0x13;
constexpr std::uint8_t kT61String = 0x14;
constexpr std::uint8_t kIa5String = 0x16;
constexpr std::uint8_t kUtcTime = 0x17;
constexpr std::uint8_t kGeneralizedTime = 0x18;
constexpr std::uint8_t kSequence = 0x30;
constexpr std::uint8_t kSet = 0x31;
constexpr std::uint8_t kVersion = 0xA0;     // [0] EXPLICIT
constexpr std::uint8_t kExtensions = 0xA3;  // [3] EXPLICIT
}  // namespace id

// OpenSSL caps a name at this many bytes; keeping whole certificates below
// it keeps every name below it.
constexpr std::size_t kNameMax = 1024 * 1024;

// The element at the start of `bytes` when its header is the shortest one
// for its content: a one-byte identifier and the shortest length form.
std::optional<DerElement> strict_element(ByteView bytes) {
    auto element = read_der_element(bytes);
    if (!element)
        return std::nullopt;
    const std::size_t length = element->content.size();
    std::size_t length_octets = 1;
    if (length >= 0x80) {
        for (std::size_t rest = length; rest > 0; rest >>= 8) ++length_octets;
    }
    if (element->whole.size() - length != 1 + length_octets)
        return std::nullopt;
    return *element;
}

// Walks a constructed element's content, taking each element only when its
// identifier octet is the one expected.
class StrictCursor {
  public:
    explicit StrictCursor(ByteView content) : rest_(content) {}

    bool at_end() const { return rest_.empty(); }
    bool next_is(std::uint8_t identifier) const {
        return !rest_.empty() && rest_.front() == identifier;
    }
    std::optional<DerElement> next(std::uint8_t identifier) {
        if (!next_is(identifier))
            return std::nullopt;
        auto element = strict_element(rest_);
        if (element)
            rest_ = rest_.subspan(element->whole.size());
        return element;
    }

  private:
    ByteView rest_;
};

// OpenSSL refuses an empty identifier, a last octet with bit 8 set and a
// subidentifier that begins with 0x80.
bool valid_oid(ByteView content) {
    if (content.empty() || (content.back() & 0x80) != 0)
        return false;
    bool starts_subidentifier = true;
    for (std::uint8_t byte : content) {
        if (starts_subidentifier && byte == 0x80)
            return false;
        starts_subidentifier = (byte & 0x80) == 0;
    }
    return true;
}

// At least one octet and the shortest two's-complement form.
bool valid_integer(ByteView content) {
    return !content.empty() && !has_redundant_leading_octet(content);
}

// The unused-bits octet is at most 7, and 0 when no bits follow.
bool valid_bit_string(ByteView content) {
    return !content.empty() && content[0] <= 7 && (content.size() > 1 || content[0] == 0);
}

bool take_oid(StrictCursor& cursor) {
    auto oid = cursor.next(id::kOid);
    return oid && valid_oid(oid->content);
}

bool take_bit_string(StrictCursor& cursor) {
    auto bits = cursor.next(id::kBitString);
    return bits && valid_bit_string(bits->content);
}

// AlgorithmIdentifier: the algorithm, then no parameters, NULL, an object
// identifier or a SEQUENCE (whose content OpenSSL keeps unread).
bool take_algorithm(StrictCursor& cursor) {
    auto algorithm = cursor.next(id::kSequence);
    if (!algorithm)
        return false;
    StrictCursor fields(algorithm->content);
    if (!take_oid(fields))
        return false;
    if (fields.next_is(id::kNull)) {
        auto null = fields.next(id::kNull);
        if (!null || !null->content.empty())
            return false;
    } else if (fields.next_is(id::kOid)) {
        if (!take_oid(fields))
            return false;
    } else if (fields.next_is(id::kSequence)) {
        if (!fields.next(id::kSequence))
            return false;
    }
    return fields.at_end();
}

// A name value OpenSSL takes and can turn into UTF-8 for its canonical form:
// the string types of its printable set whose bytes always convert, and
// UTF8String holding valid UTF-8.
bool valid_name_value(StrictCursor& cursor) {
    for (std::uint8_t type :
         {id::kPrintableString, id::kIa5String, id::kNumericString, id::kT61String}) {
        if (cursor.next_is(type))
            return cursor.next(type).has_value();
    }
    auto text = cursor.next(id::kUtf8String);
    return text && util::is_valid_utf8(std::string_view(
                       reinterpret_cast<const char*>(text->content.data()), text->content.size()));
}

// Name: SEQUENCE OF SET OF SEQUENCE { type, value }.
std::optional<ByteView> take_name(StrictCursor& cursor) {
    auto name = cursor.next(id::kSequence);
    if (!name)
        return std::nullopt;
    StrictCursor sets(name->content);
    while (!sets.at_end()) {
        auto set = sets.next(id::kSet);
        if (!set)
            return std::nullopt;
        StrictCursor attributes(set->content);
        while (!attributes.at_end()) {
            auto attribute = attributes.next(id::kSequence);
            if (!attribute)
                return std::nullopt;
            StrictCursor fields(attribute->content);
            if (!take_oid(fields) || !valid_name_value(fields) || !fields.at_end())
                return std::nullopt;
        }
    }
    return name->whole;
}

bool digits(ByteView text) {
    return std::all_of(text.begin(), text.end(),
                       [](std::uint8_t c) { return c >= '0' && c <= '9'; });
}

// YYMMDDHHMMSSZ or YYYYMMDDHHMMSSZ; other time forms are left to OpenSSL.
std::optional<EncodedTime> take_time(StrictCursor& cursor) {
    const bool generalized = cursor.next_is(id::kGeneralizedTime);
    auto time = cursor.next(generalized ? id::kGeneralizedTime : id::kUtcTime);
    if (!time)
        return std::nullopt;
    const ByteView text = time->content;
    const std::size_t size = generalized ? 15 : 13;
    if (text.size() != size || text.back() != 'Z' || !digits(text.first(size - 1)))
        return std::nullopt;
    return EncodedTime{generalized, text};
}

// Extension: SEQUENCE { extnID, critical BOOLEAN OPTIONAL, extnValue }.
std::optional<EncodedExtension> take_extension(StrictCursor& cursor) {
    auto extension = cursor.next(id::kSequence);
    if (!extension)
        return std::nullopt;
    StrictCursor fields(extension->content);
    auto type = fields.next(id::kOid);
    if (!type || !valid_oid(type->content))
        return std::nullopt;
    if (fields.next_is(id::kBoolean)) {
        auto critical = fields.next(id::kBoolean);
        if (!critical || critical->content.size() != 1)
            return std::nullopt;
    }
    auto value = fields.next(id::kOctetString);
    if (!value || !fields.at_end())
        return std::nullopt;
    return EncodedExtension{type->content, value->content};
}

// [3] EXPLICIT SEQUENCE OF Extension.
bool take_extensions(StrictCursor& cursor, std::vector<EncodedExtension>& extensions) {
    auto tagged = cursor.next(id::kExtensions);
    if (!tagged)
        return false;
    StrictCursor inside(tagged->content);
    auto list = inside.next(id::kSequence);
    if (!list || !inside.at_end())
        return false;
    StrictCursor entries(list->content);
    while (!entries.at_end()) {
        auto extension = take_extension(entries);
        if (!extension)
            return false;
        extensions.push_back(*extension);
    }
    return true;
}

bool read_tbs(ByteView content, CertificateFields& fields) {
    StrictCursor cursor(content);
    if (cursor.next_is(id::kVersion)) {
        auto version = cursor.next(id::kVersion);
        if (!version)
            return false;
        StrictCursor inside(version->content);
        auto number = inside.next(id::kInteger);
        if (!number || !valid_integer(number->content) || !inside.at_end())
            return false;
    }
    // The serial is read from its content octets, so redundant leading octets
    // are accepted here as they are on the full decoding path.
    auto serial = cursor.next(id::kInteger);
    if (!serial || serial->content.empty() || !take_algorithm(cursor))
        return false;
    fields.serial_octets = serial->content;
    auto issuer = take_name(cursor);
    auto validity = cursor.next(id::kSequence);
    if (!issuer || !validity)
        return false;
    StrictCursor times(validity->content);
    auto not_before = take_time(times);
    auto not_after = take_time(times);
    if (!not_before || !not_after || !times.at_end())
        return false;
    auto subject = take_name(cursor);
    auto key = cursor.next(id::kSequence);
    if (!subject || !key)
        return false;
    StrictCursor key_fields(key->content);
    if (!take_algorithm(key_fields) || !take_bit_string(key_fields) || !key_fields.at_end())
        return false;
    // The unique identifiers [1] and [2] are rare enough to leave to OpenSSL.
    if (!cursor.at_end() && !take_extensions(cursor, fields.extensions))
        return false;
    fields.issuer_der = *issuer;
    fields.subject_der = *subject;
    fields.not_before = *not_before;
    fields.not_after = *not_after;
    return cursor.at_end();
}

}  // namespace

std::optional<CertificateFields> read_strict_fields(const DerElement& certificate) {
    if (certificate.whole.size() >= kNameMax)
        return std::nullopt;
    auto outer = strict_element(certificate.whole);
    if (!outer || certificate.whole.front() != id::kSequence)
        return std::nullopt;
    StrictCursor parts(outer->content);
    auto tbs = parts.next(id::kSequence);
    if (!tbs || !take_algorithm(parts) || !take_bit_string(parts) || !parts.at_end())
        return std::nullopt;
    CertificateFields fields;
    if (!read_tbs(tbs->content, fields))
        return std::nullopt;
    return fields;
}

}  // namespace tavrik_sign_core::x509
