/*
 * Reads the header of one DER element (class, constructed bit, tag number in short or high form,
 * definite length) and returns views of its content and of the whole element. Truncation and
 * unsupported forms come back as DerError values, which der_error_text renders. DerCursor repeats
 * the read over sibling elements, and oid_text turns identifier content into dotted decimal.
 */
#include "core/x509/der.hpp"

#include <fmt/format.h>

#include <charconv>

namespace tavrik_sign_core::x509 {

std::expected<DerElement, DerError> read_der_element(ByteView bytes) {
    std::size_t pos = 0;
    auto need_more = [] { return std::unexpected(DerError{DerFault::MoreData}); };
    if (bytes.empty())
        return need_more();

    DerElement element;
    const std::uint8_t first = bytes[pos++];
    // The top two bits give the class, bit 6 the constructed flag and the low five bits the tag
    // number; 0x1F there means the number follows in base-128 digits.
    element.tag_class = static_cast<TagClass>(first >> 6);
    element.constructed = (first & 0x20) != 0;
    element.tag_number = first & 0x1F;
    if (element.tag_number == 0x1F) {
        // High tag number form: base-128 digits, the last without bit 8.
        std::uint32_t number = 0;
        std::uint8_t digit = 0;
        do {
            if (pos >= bytes.size())
                return need_more();
            digit = bytes[pos++];
            // The check comes before the shift, so a number that would lose bits past 32 is
            // rejected instead of wrapping.
            if (number > (UINT32_MAX >> 7))
                return std::unexpected(DerError{DerFault::InvalidTag});
            number = (number << 7) | (digit & 0x7F);
        } while (digit & 0x80);
        element.tag_number = number;
    }

    if (pos >= bytes.size())
        return need_more();
    const std::uint8_t length_byte = bytes[pos++];
    std::size_t length = length_byte;
    if (length_byte == 0x80)
        return std::unexpected(DerError{DerFault::IndefiniteLength});
    if (length_byte > 0x80) {
        // In the long form, the low seven bits count the length octets. At most sizeof(size_t) - 1
        // are allowed so the value cannot overflow, which also rejects the reserved 0xFF. For 0x82
        // 0x01 0x00 the length is 256.
        const std::size_t count = length_byte & 0x7F;
        if (count > sizeof(std::size_t) - 1)
            return std::unexpected(DerError{DerFault::InvalidLength});
        if (bytes.size() - pos < count)
            return need_more();
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | bytes[pos++];
    }

    const std::size_t available = bytes.size() - pos;
    // With a declared length of 10 and 7 bytes left, the error reports 3 missing.
    if (length > available)
        return std::unexpected(DerError{DerFault::MoreBytes, length - available});
    element.content = bytes.subspan(pos, length);
    element.whole = bytes.first(pos + length);
    return element;
}

std::string der_error_text(const DerError& error) {
    switch (error.fault) {
        case DerFault::MoreData:
            return "Parsing requires more data";
        case DerFault::MoreBytes:
            return fmt::format("Parsing requires {} bytes/chars", error.missing);
        case DerFault::IndefiniteLength:
            return "Parsing Error: indefinite length";
        case DerFault::InvalidLength:
            return "Parsing Error: invalid length";
        case DerFault::InvalidTag:
            return "Parsing Error: invalid tag";
    }
    // Reached only when the fault holds a value outside the listed enumerators.
    return "Parsing Error: unknown";
}

std::optional<DerElement> DerCursor::next() {
    auto element = read_der_element(rest_);
    if (!element)
        return std::nullopt;
    // A failed read leaves rest_ unchanged, so every later call fails again.
    rest_ = rest_.subspan(element->whole.size());
    return *element;
}

namespace {

// Names hold a handful of identifiers each; a formatting call per arc was the
// dearest part of reading them.
void append_decimal(std::string& text, std::uint64_t value) {
    // Twenty characters hold the largest 64-bit value, so to_chars cannot run out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

}  // namespace

std::optional<std::string> oid_text(ByteView content) {
    // A final byte with bit 8 set would leave the last subidentifier unterminated.
    if (content.empty() || (content.back() & 0x80) != 0)
        return std::nullopt;
    std::string text;
    std::uint64_t arc = 0;
    bool first_arc = true;
    bool arc_started = false;
    for (std::uint8_t byte : content) {
        // A leading 0x80 would be a padded, non-minimal arc.
        if (!arc_started && byte == 0x80)
            return std::nullopt;
        if (arc > (UINT64_MAX >> 7))
            return std::nullopt;
        arc = (arc << 7) | (byte & 0x7F);
        arc_started = true;
        if (byte & 0x80)
            continue;
        if (first_arc) {
            // The first subidentifier packs the two top arcs.
            const std::uint64_t top = arc < 40 ? 0 : arc < 80 ? 1 : 2;
            append_decimal(text, top);
            text += '.';
            append_decimal(text, arc - top * 40);
            first_arc = false;
        } else {
            text += '.';
            append_decimal(text, arc);
        }
        arc = 0;
        arc_started = false;
    }
    return text;
}

}  // namespace tavrik_sign_core::x509
