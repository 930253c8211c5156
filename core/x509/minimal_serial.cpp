/*
 * Rebuilds a certificate's DER with its serial INTEGER in minimal form. with_minimal_serial finds
 * the TBSCertificate and the serial inside it and strips the redundant leading octets. It then
 * re-encodes from the inside out: first the serial, then the TBSCertificate, then the outer
 * SEQUENCE, because each enclosing length may shrink. Every byte outside the serial is copied from
 * views into the original.
 */
#include "core/x509/minimal_serial.hpp"

namespace tavrik_sign_core::x509 {

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kSequenceIdentifier = 0x30;
constexpr std::uint8_t kIntegerIdentifier = 0x02;

// The result is a suffix of `content`, so it still points into the certificate's buffer.
ByteView without_redundant_octets(ByteView content) {
    while (has_redundant_leading_octet(content)) content = content.subspan(1);
    return content;
}

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// One element with a one-byte identifier and the shortest length form.
void append_element(Bytes& out, std::uint8_t identifier, ByteView content) {
    out.push_back(identifier);
    const std::size_t length = content.size();
    // Lengths below 128 fit in one octet. Longer ones take 0x80 plus the count of big-endian
    // length octets, so 300 (0x012C) is written as 82 01 2C.
    if (length < 0x80) {
        out.push_back(static_cast<std::uint8_t>(length));
    } else {
        std::uint8_t digits[sizeof length];
        std::size_t count = 0;
        // The octets are collected least significant first and written back in reverse, so no
        // leading zero octet is ever emitted.
        for (std::size_t rest = length; rest != 0; rest >>= 8)
            digits[count++] = static_cast<std::uint8_t>(rest & 0xFF);
        out.push_back(static_cast<std::uint8_t>(0x80 | count));
        while (count > 0) out.push_back(digits[--count]);
    }
    append(out, content);
}

// The bytes from `from` up to, not including, `to`.
ByteView between(const std::uint8_t* from, const std::uint8_t* to) {
    return ByteView(from, static_cast<std::size_t>(to - from));
}

const std::uint8_t* end_of(ByteView bytes) {
    return bytes.data() + bytes.size();
}

}  // namespace

std::optional<Bytes> with_minimal_serial(const DerElement& certificate) {
    // Certificate ::= SEQUENCE { TBSCertificate ::= SEQUENCE { [0] version
    // OPTIONAL, serialNumber INTEGER, ... }, ... }
    DerCursor top(certificate.content);
    auto tbs = top.next();
    // Only single-byte identifiers are compared here. The outer element and the TBS element must
    // both be SEQUENCE, which is also the identifier append_element writes back.
    if (certificate.whole[0] != kSequenceIdentifier || !tbs ||
        tbs->whole[0] != kSequenceIdentifier) {
        return std::nullopt;
    }
    DerCursor fields(tbs->content);
    auto serial = fields.next();
    // A leading [0] is the optional version, so the serial is the element that follows it.
    if (serial && serial->is(TagClass::ContextSpecific, 0))
        serial = fields.next();
    if (!serial || serial->whole[0] != kIntegerIdentifier)
        return std::nullopt;
    const ByteView minimal = without_redundant_octets(serial->content);
    // An unchanged size means the serial has no redundant octet, and no rewritten copy is
    // produced.
    if (minimal.size() == serial->content.size())
        return std::nullopt;

    Bytes tbs_content;
    // The TBS content is rebuilt in three pieces: the bytes before the serial, the re-encoded
    // serial and the bytes after it. The same slicing then carries over the signature fields that
    // follow the TBS.
    append(tbs_content, between(tbs->content.data(), serial->whole.data()));
    append_element(tbs_content, kIntegerIdentifier, minimal);
    append(tbs_content, between(end_of(serial->whole), end_of(tbs->content)));
    Bytes content;
    append_element(content, kSequenceIdentifier, tbs_content);
    append(content, between(end_of(tbs->whole), end_of(certificate.content)));
    Bytes copy;
    append_element(copy, kSequenceIdentifier, content);
    return copy;
}

}  // namespace tavrik_sign_core::x509
