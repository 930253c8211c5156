// Tokens a test or benchmark running the program as a whole process asks
// the fake module for through TAVRIK_FAKE_PKCS11_SCENARIO, since it cannot
// reach the module's State from outside:
//   announced-lengths:<n>   n certificate objects whose three attributes
//                           each announce 16 MiB and return a few bytes
//   repeated-handles:<n>    one signing certificate whose handle the search
//                           hands out n times
//   authorities:<c>:<l>     c CA certificates in one line (each issued by the
//                           next, the last self-signed) and l signing leaves,
//                           the k-th issued by the CA at k * c / l
// Unset or unknown: the usual empty state, which tests then fill.

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/pkcs11/module.hpp"
#include "tests/fake_pkcs11/fake_internal.hpp"
#include "tests/x509/cert_builder.hpp"

namespace fake_pkcs11 {

namespace {

namespace x = tavrik_sign_core::x509::testing;

std::size_t number(std::string_view text) {
    return static_cast<std::size_t>(std::strtoull(std::string(text).c_str(), nullptr, 10));
}

// Written out by hand: std::to_string brings a table of the standard
// library's that the loader never unloads, and tests rely on the last release
// of the module unloading it.
std::string decimal(std::size_t n) {
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + n % 10));
        n /= 10;
    } while (n != 0);
    return digits;
}

Bytes serial_of(std::size_t n) {
    return {0x01, static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

Bytes authority(std::size_t k, std::size_t count) {
    x::CertificateSpec spec;
    spec.serial = serial_of(k);
    spec.subject = x::simple_name("AC " + decimal(k));
    spec.issuer = x::simple_name("AC " + decimal(k + 1 < count ? k + 1 : k));
    spec.extensions = {x::basic_constraints(true)};
    return x::build_certificate(spec);
}

Bytes leaf(std::size_t k, std::size_t issuer) {
    x::CertificateSpec spec;
    spec.serial = serial_of(0x800000 + k);
    spec.subject = x::simple_name("TITULAR " + decimal(k) + ":12345678909");
    spec.issuer = x::simple_name("AC " + decimal(issuer));
    spec.extensions = {x::key_usage(0x80)};
    return x::build_certificate(spec);
}

}  // namespace

State scenario_from_environment() {
    State state;
    const char* chosen = std::getenv("TAVRIK_FAKE_PKCS11_SCENARIO");
    if (chosen == nullptr)
        return state;
    const std::string_view scenario = chosen;
    const std::size_t colon = scenario.find(':');
    const std::string_view name = scenario.substr(0, colon);
    const std::string_view arguments = colon == scenario.npos ? "" : scenario.substr(colon + 1);
    Token token;
    if (name == "announced-lengths") {
        for (std::size_t i = 0; i < number(arguments); ++i) {
            Object object = certificate_object({0x30, 0x00}, {0x01}, "grande");
            for (auto type : {ck::CKA_VALUE, ck::CKA_ID, ck::CKA_LABEL})
                object.announced_lengths[type] = ck::kMaxModuleBufferBytes;
            token.objects.push_back(std::move(object));
        }
    } else if (name == "repeated-handles") {
        token.handle_repeats = number(arguments);
        token.objects.push_back(certificate_object(leaf(0, 0), {0x01}, "repetido"));
    } else if (name == "authorities") {
        const std::size_t authorities = number(arguments);
        const std::size_t leaves = number(arguments.substr(arguments.find(':') + 1));
        for (std::size_t k = 0; k < authorities; ++k)
            token.objects.push_back(certificate_object(authority(k, authorities), {}, "ac"));
        for (std::size_t k = 0; k < leaves; ++k) {
            const std::size_t issuer = k * authorities / leaves;
            token.objects.push_back(certificate_object(leaf(k, issuer), {}, "folha"));
        }
    } else {
        return state;
    }
    state.config.slots.push_back(Slot{1, std::move(token), std::nullopt});
    return state;
}

}  // namespace fake_pkcs11
