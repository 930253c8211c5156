// Time of one certificate listing against a bare walk that makes the same
// PKCS#11 calls (slot list, token information, session, both searches, the
// attribute reads) but decodes nothing, on a SoftHSM2 token holding <count>
// signing certificates. SoftHSM2 keeps its configuration for the life of the
// process, so each size runs in a process of its own.

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pkcs11/provider.hpp"
#include "core/pkcs11/records.hpp"
#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"
#include "bench/timing.hpp"
#include "tests/support/softhsm_token.hpp"

namespace {

using namespace tavrik_sign_core::pkcs11;
using Bytes = std::vector<std::uint8_t>;

struct Certificate {
    Bytes der;
    Bytes subject;
};

void check(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(what);
}

Bytes encoded(const X509_NAME* name) {
    unsigned char* out = nullptr;
    int length = i2d_X509_NAME(name, &out);
    check(length > 0, "i2d_X509_NAME");
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// Distinct ICP-Brasil-shaped end-entity certificates that may sign.
std::vector<Certificate> make_certificates(int count) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "EVP_EC_gen");
    std::vector<Certificate> certificates;
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
        X509_set_version(x509.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), i + 1);
        X509_NAME* subject = X509_get_subject_name(x509.get());
        std::string cn = "TITULAR " + std::to_string(i) + ":12345678909";
        X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("BR"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
        X509_NAME* issuer = X509_get_issuer_name(x509.get());
        X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("AC Bench"), -1, -1, 0);
        X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(x509.get()), 365L * 24 * 3600);
        X509_set_pubkey(x509.get(), key.get());
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, nullptr, x509.get(), nullptr, nullptr, 0);
        X509_EXTENSION* usage =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage, "critical,digitalSignature");
        X509_add_ext(x509.get(), usage, -1);
        X509_EXTENSION_free(usage);
        check(X509_sign(x509.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
        unsigned char* out = nullptr;
        int length = i2d_X509(x509.get(), &out);
        check(length > 0, "i2d_X509");
        certificates.push_back({Bytes(out, out + length), encoded(subject)});
        OPENSSL_free(out);
    }
    return certificates;
}

// Writes the certificates through the module in one logged-in session:
// thousands of pkcs11-tool runs would take minutes.
void store(const SharedModule& module, CK_SLOT_ID slot, const std::vector<Certificate>& certs) {
    CK_SESSION_HANDLE session = 0;
    check(bool(module->call(fn::C_OpenSession, slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr,
                            nullptr, &session)),
          "C_OpenSession");
    std::string pin = tavrik_test::kSoftHsmUserPin;
    check(bool(module->call(fn::C_Login, session, CKU_USER,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                            static_cast<CK_ULONG>(pin.size()))),
          "C_Login");
    CK_BBOOL yes = CK_TRUE;
    for (std::size_t i = 0; i < certs.size(); ++i) {
        std::string label = "cert " + std::to_string(i);
        Bytes id = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        ObjectTemplate object = x509_certificate_template();
        object.with_bytes(CKA_TOKEN, {&yes, 1})
            .with_bytes(CKA_VALUE, certs[i].der)
            .with_bytes(CKA_SUBJECT, certs[i].subject)
            .with_bytes(CKA_ID, id)
            .with_bytes(CKA_LABEL, Bytes(label.begin(), label.end()));
        auto attributes = object.attributes();
        CK_OBJECT_HANDLE handle = 0;
        check(bool(module->call(fn::C_CreateObject, session, attributes.data(),
                                static_cast<CK_ULONG>(attributes.size()), &handle)),
              "C_CreateObject");
    }
    (void)module->invoke(fn::C_Logout, session);
    (void)module->invoke(fn::C_CloseSession, session);
}

// The listing's PKCS#11 calls and nothing else; returns the objects read.
std::size_t bare_walk(const SharedModule& module) {
    static constexpr std::array<CK_ATTRIBUTE_TYPE, 3> kCertificate = {CKA_VALUE, CKA_ID, CKA_LABEL};
    static constexpr std::array<CK_ATTRIBUTE_TYPE, 1> kKey = {CKA_ID};
    std::size_t read = 0;
    auto slots = slots_with_token(*module);
    check(bool(slots), "slot listing");
    for (CK_SLOT_ID slot : *slots) {
        (void)read_token_info(*module, slot);
        auto session = Session::open(module, slot);
        check(bool(session), "C_OpenSession");
        auto certificates = find_objects(*session, x509_certificate_template());
        check(bool(certificates), "certificate search");
        for (CK_OBJECT_HANDLE handle : *certificates)
            read += read_attributes(*session, handle, kCertificate) ? 1 : 0;
        if (auto keys = find_objects(*session, private_key_template())) {
            for (CK_OBJECT_HANDLE handle : *keys) (void)read_attributes(*session, handle, kKey);
        }
        (void)session->close();
    }
    return read;
}

using tavrik_bench::elapsed_ms;
using tavrik_bench::median;

}  // namespace

int main(int argc, char** argv) try {
    const int count = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = count >= 1000 ? 11 : 21;
    tavrik_test::SoftHsmTokens tokens;
    auto slot = tokens.add_token("Bench");
    tokens.use_in_this_process();

    auto provider = provider_from_paths({tokens.module()});
    auto module = provider->open_module(tokens.module());
    check(bool(module), "loading SoftHSM2");
    store(*module, slot, make_certificates(count));

    // Listing and walk alternate round by round, so that a busy machine slows
    // both alike instead of whichever happens to run during the busy spell.
    std::size_t listed = 0, walked = 0;
    std::vector<double> listing_times, walk_times;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        {
            auto records = provider->list_certificates();  // released inside the timing
            check(bool(records), "listing");
            listed = records->size();
        }
        listing_times.push_back(elapsed_ms(start));

        start = std::chrono::steady_clock::now();
        walked = bare_walk(*module);
        walk_times.push_back(elapsed_ms(start));
    }
    const double listing = median(listing_times), walk = median(walk_times);
    std::printf(
        "%5d certificates: listing %9.2f ms (%zu records), bare walk %9.2f ms (%zu "
        "objects), ratio %.2f\n",
        count, listing, listed, walk, walked, listing / walk);
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "list_bench: %s\n", error.what());
    return 1;
}
