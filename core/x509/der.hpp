#pragma once

// A small reader of single DER elements (tag, definite length, content), for
// the parts of a certificate whose exact encoding matters to us: names, the
// serial number and the otherName values of subjectAltName.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace tavrik_sign_core::x509 {

using ByteView = std::span<const std::uint8_t>;

enum class TagClass : std::uint8_t {
    Universal = 0,
    Application = 1,
    ContextSpecific = 2,
    Private = 3
};

namespace tag {
inline constexpr std::uint32_t kInteger = 2;
inline constexpr std::uint32_t kOid = 6;
inline constexpr std::uint32_t kSequence = 16;
inline constexpr std::uint32_t kSet = 17;
}  // namespace tag

struct DerElement {
    TagClass tag_class = TagClass::Universal;
    bool constructed = false;
    std::uint32_t tag_number = 0;
    ByteView content;  // the content octets
    ByteView whole;    // tag, length and content

    bool is(TagClass cls, std::uint32_t number) const {
        return tag_class == cls && tag_number == number;
    }
    bool is_universal(std::uint32_t number) const { return is(TagClass::Universal, number); }
};

enum class DerFault : std::uint8_t {
    MoreData,          // the header itself is cut short
    MoreBytes,         // the content is cut short by `missing` bytes
    IndefiniteLength,  // not allowed in DER
    InvalidLength,     // reserved or oversized length form
    InvalidTag,        // oversized high tag number
};

struct DerError {
    DerFault fault = DerFault::MoreData;
    std::size_t missing = 0;
};

// Reads the element at the start of `bytes`; what follows it is left alone.
std::expected<DerElement, DerError> read_der_element(ByteView bytes);

// The text of a reading failure, in the forms the certificate errors use:
// "Parsing requires more data", "Parsing requires 3 bytes/chars",
// "Parsing Error: indefinite length".
std::string der_error_text(const DerError& error);

// Walks the elements of a constructed element's content one after another.
class DerCursor {
  public:
    explicit DerCursor(ByteView content) : rest_(content) {}

    bool at_end() const { return rest_.empty(); }
    // The next element, or nothing when none is left or it does not read.
    std::optional<DerElement> next();

  private:
    ByteView rest_;
};

// The dotted-decimal text of an OBJECT IDENTIFIER's content, or nothing when
// the content is not a well-formed identifier.
std::optional<std::string> oid_text(ByteView content);

// Whether the first octet of an INTEGER's content only repeats the sign bit
// of the next, so that DER's shortest form would leave it out.
inline bool has_redundant_leading_octet(ByteView integer_content) {
    return integer_content.size() >= 2 &&
           ((integer_content[0] == 0x00 && (integer_content[1] & 0x80) == 0) ||
            (integer_content[0] == 0xFF && (integer_content[1] & 0x80) != 0));
}

}  // namespace tavrik_sign_core::x509
