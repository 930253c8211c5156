#pragma once

// The PIV application of the virtual card: its SELECT answer, the data
// objects read with GET DATA, the application PIN and its retry counter, and
// the raw RSA 2048 operation of GENERAL AUTHENTICATE with the key of slot 9A.

#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tools/virtual_piv_card/apdu.hpp"

namespace virtual_piv_card {

struct EvpKeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using EvpKey = std::unique_ptr<EVP_PKEY, EvpKeyFree>;

// The certificate of the PIV authentication slot and its key.
struct SlotContents {
    Bytes certificate_der;
    EvpKey key;
};

struct PivSettings {
    std::string pin;
    int tries = 3;
    // Nothing for a blank card: the application answers, but holds no
    // certificate object and no key.
    std::optional<SlotContents> authentication;
};

class PivApplication : public Application {
  public:
    explicit PivApplication(PivSettings settings);

    Response respond(const Command& command) override;
    void reset() override;

  private:
    Response select(const Command& command);
    Response get_data(const Command& command) const;
    Response verify(const Command& command);
    Response general_authenticate(const Command& command) const;

    PivSettings settings_;
    std::map<Bytes, Bytes> objects_;
    int tries_left_;
    bool selected_ = false;
    bool verified_ = false;
};

// A card that no driver knows: every command is refused as "not found".
class UnknownApplication : public Application {
  public:
    Response respond(const Command&) override { return {{}, sw::kNotFound}; }
    void reset() override {}
};

// TLV with the BER length form that PIV objects use.
Bytes tlv(const Bytes& tag, const Bytes& value);

}  // namespace virtual_piv_card
