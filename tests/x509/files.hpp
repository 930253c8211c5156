#pragma once

#include <filesystem>

#include "tests/x509/cert_builder.hpp"

namespace tavrik_sign_core::x509::testing {

Bytes read_bytes(const std::filesystem::path& path);
// The DER of a certificate file in either DER or PEM form, exactly as encoded.
Bytes read_certificate(const std::filesystem::path& path);

}  // namespace tavrik_sign_core::x509::testing
