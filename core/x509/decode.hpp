#pragma once

// One certificate decoded by OpenSSL, with the exact encodings of the parts
// whose bytes matter (names, serial number) kept beside it.

#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// The encodings the agent reads byte for byte, as views into the input.
struct EncodedParts {
    ByteView subject_der;
    ByteView issuer_der;
    ByteView serial_octets;  // content octets of the serial INTEGER

    // Subject and issuer encoded byte for byte alike.
    bool same_names() const;
};

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// The whole certificate as an X509 object, public key included.
struct DecodedCertificate : EncodedParts {
    std::unique_ptr<X509, X509Free> x509;
};

// OpenSSL's decoding of the certificate structure with the subject public key
// left as an algorithm and a bit string. d2i_X509 also turns the key into a
// key object, and on OpenSSL 3 that step alone costs several times all the
// rest; nothing the listing shows depends on it.
struct CertificateStructure;
struct CertificateStructureFree {
    void operator()(CertificateStructure* structure) const;
};

// A validity time as encoded.
struct EncodedTime {
    bool generalized = false;  // GeneralizedTime; UTCTime otherwise
    ByteView text;
};

// One extension as encoded; its criticality is never read.
struct EncodedExtension {
    ByteView type;   // content octets of the extnID OBJECT IDENTIFIER
    ByteView value;  // content octets of the extnValue OCTET STRING
};

// What the listing reads of a certificate, as views into the input, or into
// `structure` when only OpenSSL's decoding could take the input apart.
struct CertificateFields : EncodedParts {
    EncodedTime not_before;
    EncodedTime not_after;
    std::vector<EncodedExtension> extensions;  // in encoded order
    std::unique_ptr<CertificateStructure, CertificateStructureFree> structure;
};

// Decodes the certificate at the start of `der` (what follows its outer
// element is ignored). The views point into `der`. On failure, the parser's
// text: "Parsing requires more data", "Parsing requires {n} bytes/chars" or
// "Parsing Error: {reason}".
std::expected<DecodedCertificate, std::string> decode_certificate(ByteView der);

// The same acceptance and failure texts as decode_certificate, for callers
// that need no public key. A certificate in plain DER is read straight from
// its bytes; anything else goes through OpenSSL's decoding of the structure.
std::expected<CertificateFields, std::string> decode_certificate_fields(ByteView der);

// The serial number's content octets in lowercase hexadecimal without leading
// zeros; "0" when nothing remains.
std::string serial_number_hex(ByteView serial_octets);

}  // namespace tavrik_sign_core::x509
