#pragma once

// The token the listing benchmarks run on: the test root and intermediate CA
// and <count> distinct e-CPF certificates that they issue (the test e-CPF
// with its own serial number and common name), written through the module;
// and the bare walk that makes the listing's PKCS#11 calls and decodes
// nothing.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/pkcs11/module.hpp"

namespace tavrik_bench {

using Bytes = std::vector<std::uint8_t>;

struct BenchCertificate {
    Bytes der;
    Bytes subject;
};

inline void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

struct BenchCertificates {
    std::vector<BenchCertificate> authorities;  // root, then intermediate
    std::vector<BenchCertificate> leaves;
};

BenchCertificates make_certificates(int count);

// Writes the authorities, then the leaves with CKA_ID 2-byte positions and
// labels "cert <position>", in one logged-in session: thousands of
// pkcs11-tool runs would take minutes. With `with_keys`, each leaf gets a
// private-key object of the same CKA_ID that a session without login sees.
void store(const tavrik_sign_core::pkcs11::SharedModule& module, std::uint64_t slot,
           const BenchCertificates& certificates, bool with_keys);

// The listing's PKCS#11 calls (slot list, token information, session, both
// searches, the attribute reads) and nothing else; returns the objects read.
std::size_t bare_walk(const tavrik_sign_core::pkcs11::SharedModule& module);

}  // namespace tavrik_bench
