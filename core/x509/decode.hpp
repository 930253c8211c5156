#pragma once

// One certificate decoded by OpenSSL, with the exact encodings of the parts
// whose bytes matter (names, serial number) kept beside it.

#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>

#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

struct DecodedCertificate {
    std::unique_ptr<X509, X509Free> x509;
    ByteView subject_der;  // into the input, as encoded
    ByteView issuer_der;
    ByteView serial_octets;  // content octets of the serial INTEGER

    // Subject and issuer encoded byte for byte alike.
    bool same_names() const;
};

// Decodes the certificate at the start of `der` (what follows its outer
// element is ignored). The views point into `der`. On failure, the parser's
// text: "Parsing requires more data", "Parsing requires {n} bytes/chars" or
// "Parsing Error: {reason}".
std::expected<DecodedCertificate, std::string> decode_certificate(ByteView der);

// The serial number's content octets in lowercase hexadecimal without leading
// zeros; "0" when nothing remains.
std::string serial_number_hex(ByteView serial_octets);

}  // namespace tavrik_sign_core::x509
