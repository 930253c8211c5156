#pragma once

// The flow's two pieces of token work, each run as one blocking task. A task
// owns everything it uses and gives it up as soon as its call returns, so the
// provider reference and the PIN never outlive the token call.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/records.hpp"
#include "core/pkcs11/secret_pin.hpp"

namespace tavrik_sign_core::flow {

class ListingTask {
  public:
    explicit ListingTask(std::shared_ptr<const pkcs11::SigningProvider> provider)
        : provider_(std::move(provider)) {}

    Result<std::vector<pkcs11::CertificateRecord>> operator()();

  private:
    std::shared_ptr<const pkcs11::SigningProvider> provider_;
};

class SigningTask {
  public:
    SigningTask(std::shared_ptr<const pkcs11::SigningProvider> provider,
                pkcs11::CertificateRecord certificate, std::vector<std::uint8_t> bytes,
                pkcs11::SecretPin pin)
        : provider_(std::move(provider)),
          certificate_(std::move(certificate)),
          bytes_(std::move(bytes)),
          pin_(std::move(pin)) {}

    Result<std::vector<std::uint8_t>> operator()();

  private:
    std::shared_ptr<const pkcs11::SigningProvider> provider_;
    pkcs11::CertificateRecord certificate_;
    std::vector<std::uint8_t> bytes_;
    // Wiped when the task ends, and by its destructor when it never runs.
    pkcs11::SecretPin pin_;
};

}  // namespace tavrik_sign_core::flow
