#pragma once

// PEM text of certificates, as the signing service receives them.

#include <string>
#include <vector>

#include "core/x509/chain.hpp"
#include "core/x509/der.hpp"

namespace tavrik_sign_core::x509 {

// One "CERTIFICATE" block: Base64 in lines of 64 characters, every line,
// the last included, ended by a single line feed.
std::string der_to_pem(ByteView der);

// der_to_pem of every chain entry, in order (a record's chain_der).
std::vector<std::string> chain_to_pem(const CertificateChain& chain_der);

}  // namespace tavrik_sign_core::x509
