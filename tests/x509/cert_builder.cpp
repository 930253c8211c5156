/*
 * Builds DER bytes for test certificates from helpers that nest into each other. tlv puts content
 * under a tag with a DER length, and concat joins pieces. oid, name, extension and the rest turn
 * those two calls into X.509 structures. build_certificate puts a TBSCertificate together from a
 * CertificateSpec, around a fixed version and a placeholder RSA key, then appends the spec's
 * algorithm and signature. Nothing checks the bytes a caller passes in, so any field can carry an
 * odd encoding on purpose.
 */
#include "tests/x509/cert_builder.hpp"

#include <charconv>

namespace tavrik_sign_core::x509::testing {

Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Length bytes follow DER. Below 128 the length is one byte; below 256 it is 0x81 and then the
// length; otherwise it is 0x82 and two big-endian bytes. For example, 300 bytes of content give
// tag, 0x82, 0x01, 0x2C. Content must stay below 65536 bytes, since only two length bytes are
// written.
Bytes tlv(std::uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<std::uint8_t>(n)});
    } else {
        out.insert(out.end(),
                   {0x82, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes oid(std::string_view dotted) {
    std::vector<std::uint64_t> arcs;
    while (!dotted.empty()) {
        const auto dot = dotted.find('.');
        const auto piece = dotted.substr(0, dot);
        std::uint64_t arc = 0;
        std::from_chars(piece.data(), piece.data() + piece.size(), arc);
        arcs.push_back(arc);
        dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
    }
    Bytes content;
    // Base-128, most significant group first. The low seven bits go last, and each higher group is
    // put in front with 0x80 set, so 840 becomes 0x86 0x48.
    auto push_arc = [&](std::uint64_t arc) {
        Bytes digits{static_cast<std::uint8_t>(arc & 0x7F)};
        for (arc >>= 7; arc != 0; arc >>= 7) {
            digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | (arc & 0x7F)));
        }
        content.insert(content.end(), digits.begin(), digits.end());
    };
    push_arc(arcs[0] * 40 + arcs[1]);
    for (std::size_t i = 2; i < arcs.size(); ++i) push_arc(arcs[i]);
    return tlv(0x06, content);
}

// Each inner vector becomes one SET of SEQUENCE{type OID, value under the attribute's tag}. The
// sets go, in order, into the outer SEQUENCE. Value bytes are copied as given.
Bytes name(const std::vector<std::vector<Attribute>>& relative_names) {
    Bytes sets;
    for (const auto& relative : relative_names) {
        Bytes attributes;
        for (const Attribute& a : relative) {
            const Bytes attribute = tlv(kSequence, concat({oid(a.type), tlv(a.tag, a.value)}));
            attributes.insert(attributes.end(), attribute.begin(), attribute.end());
        }
        const Bytes set = tlv(kSet, attributes);
        sets.insert(sets.end(), set.begin(), set.end());
    }
    return tlv(kSequence, sets);
}

Bytes simple_name(std::string_view common_name) {
    return name({{{"2.5.4.6", kPrintable, bytes_of("BR")}},
                 {{"2.5.4.10", kUtf8, bytes_of("ICP-Brasil")}},
                 {{"2.5.4.3", kUtf8, bytes_of(common_name)}}});
}

// The BOOLEAN is written only for a critical extension, as DER leaves out a DEFAULT FALSE value.
Bytes extension(std::string_view type, const Bytes& value, bool critical) {
    const Bytes flag = critical ? tlv(0x01, {0xFF}) : Bytes{};
    return tlv(kSequence, concat({oid(type), flag, tlv(kOctetString, value)}));
}

Bytes other_name(std::string_view type, const Bytes& value) {
    return tlv(0xA0, concat({oid(type), tlv(0xA0, value)}));
}

Bytes subject_alt_name(const std::vector<Bytes>& general_names) {
    Bytes all;
    for (const Bytes& general_name : general_names)
        all.insert(all.end(), general_name.begin(), general_name.end());
    return extension("2.5.29.17", tlv(kSequence, all));
}

// The BIT STRING holds an unused-bits count of 0 and one content byte, so only the first eight
// usage bits can be set.
Bytes key_usage(std::uint8_t first_byte_bits) {
    return extension("2.5.29.15", tlv(0x03, {0x00, first_byte_bits}), true);
}

Bytes basic_constraints(bool ca) {
    return extension("2.5.29.19", tlv(kSequence, ca ? tlv(0x01, {0xFF}) : Bytes{}), true);
}

Bytes sha256_with_rsa() {
    return tlv(kSequence, concat({oid("1.2.840.113549.1.1.11"), tlv(0x05, {})}));
}

// Fields go in TBSCertificate order: explicit [0] version INTEGER 2, then serial, algorithm,
// issuer, validity, subject, key, after_key as raw bytes, and [3] extensions only when
// spec.extensions is non-empty. spec.algorithm is written twice, inside the TBS and after it.
Bytes build_certificate(const CertificateSpec& spec) {
    // An RSA key whose modulus and exponent are placeholders.
    const Bytes rsa_key = tlv(
        kSequence, concat({tlv(0x02, {0x00, 0xC3, 0x5A, 0x11}), tlv(0x02, {0x01, 0x00, 0x01})}));
    // The leading 0x00 is the BIT STRING's count of unused bits, ahead of the RSAPublicKey
    // SEQUENCE.
    Bytes key_bits{0x00};
    key_bits.insert(key_bits.end(), rsa_key.begin(), rsa_key.end());
    const Bytes public_key =
        tlv(kSequence, concat({tlv(kSequence, concat({oid("1.2.840.113549.1.1.1"), tlv(0x05, {})})),
                               tlv(0x03, key_bits)}));
    Bytes extensions;
    for (const Bytes& e : spec.extensions) extensions.insert(extensions.end(), e.begin(), e.end());
    const Bytes tbs =
        tlv(kSequence,
            concat({tlv(0xA0, tlv(0x02, {0x02})), tlv(0x02, spec.serial), spec.algorithm,
                    spec.issuer, tlv(kSequence, concat({spec.not_before, spec.not_after})),
                    spec.subject, public_key, spec.after_key,
                    spec.extensions.empty() ? Bytes{} : tlv(0xA3, tlv(kSequence, extensions))}));
    return tlv(kSequence, concat({tbs, spec.algorithm, spec.signature}));
}

}  // namespace tavrik_sign_core::x509::testing
