#include "core/flow/token_tasks.hpp"

#include <utility>

namespace tavrik_sign_core::flow {

Result<std::vector<pkcs11::CertificateRecord>> ListingTask::operator()() {
    auto provider = std::move(provider_);
    return provider->list_certificates();
}

Result<std::vector<std::uint8_t>> SigningTask::operator()() {
    // Taken into locals so that each is released when this call returns,
    // also when the token call throws.
    auto provider = std::move(provider_);
    pkcs11::SecretPin pin = std::move(pin_);
    pkcs11::CertificateRecord certificate = std::move(certificate_);
    std::vector<std::uint8_t> bytes = std::move(bytes_);
    return provider->sign_with_token(certificate, pin, bytes);
}

}  // namespace tavrik_sign_core::flow
