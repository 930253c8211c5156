#pragma once

// Builds certificates byte by byte, so that a test can give a field exactly
// the encoding it is about (a non-minimal serial, a BMPString name, a broken
// extension). Signatures are filler: nothing here is ever verified.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrik_sign_core::x509::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text);
Bytes tlv(std::uint8_t tag, const Bytes& content);
Bytes concat(std::initializer_list<Bytes> parts);
Bytes oid(std::string_view dotted);

inline constexpr std::uint8_t kUtf8 = 0x0C, kPrintable = 0x13, kT61 = 0x14, kIa5 = 0x16,
                              kBmp = 0x1E, kOctetString = 0x04, kSequence = 0x30, kSet = 0x31;

struct Attribute {
    std::string type;  // dotted OID
    std::uint8_t tag = kUtf8;
    Bytes value;
};

// One relative name per attribute, unless grouped by the caller.
Bytes name(const std::vector<std::vector<Attribute>>& relative_names);
// C=BR (PrintableString), O=ICP-Brasil, CN=<common name> (UTF8String).
Bytes simple_name(std::string_view common_name);

Bytes extension(std::string_view type, const Bytes& value, bool critical = false);
// An otherName GeneralName: [0] { type, [0] { value } }.
Bytes other_name(std::string_view type, const Bytes& value);
Bytes subject_alt_name(const std::vector<Bytes>& general_names);
Bytes key_usage(std::uint8_t first_byte_bits);  // bit 0x80 digitalSignature, 0x40 nonRepudiation
Bytes basic_constraints(bool ca);

// sha256WithRSAEncryption with NULL parameters.
Bytes sha256_with_rsa();

struct CertificateSpec {
    Bytes serial{0x01};
    Bytes algorithm = sha256_with_rsa();  // in the TBSCertificate and after it
    Bytes issuer = simple_name("Emissor");
    Bytes subject = simple_name("Titular");
    Bytes not_before = tlv(0x17, bytes_of("250101000000Z"));
    Bytes not_after = tlv(0x17, bytes_of("350101000000Z"));
    Bytes after_key;  // written as it stands between the key and the extensions
    std::vector<Bytes> extensions;
    Bytes signature = tlv(0x03, {0x00, 0x5A, 0x5A});
};

Bytes build_certificate(const CertificateSpec& spec);

}  // namespace tavrik_sign_core::x509::testing
