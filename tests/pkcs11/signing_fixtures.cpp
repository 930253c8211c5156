/*
 * Builds reference inputs for the signing tests with OpenSSL, independently of the code under
 * test. It reads the committed certificate and its RSA modulus, makes a throwaway self-signed
 * P-256 certificate, encodes a SHA-256 DigestInfo, and fills a CertificateRecord for a module and
 * slot. OpenSSL objects live in unique_ptrs, so a throw partway through frees them. Every OpenSSL
 * failure becomes a std::runtime_error through require, which stops the calling test instead of
 * letting it continue with partial data.
 */
#include "tests/pkcs11/signing_fixtures.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include "core/x509/certificate.hpp"

namespace tavrik_sign_core::pkcs11::testing {

namespace {

// The free function is a template argument, so the aliases below hold no deleter object and are
// built from a raw pointer alone.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG, X509_SIG_free>>;

void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Bytes to_der(X509* certificate) {
    // Two-pass encoding: a null output only returns the length, then the second call fills the
    // buffer.
    int length = i2d_X509(certificate, nullptr);
    require(length > 0, "i2d_X509");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

}  // namespace

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    // The empty braced iterator is end-of-stream, so the whole file is copied, and binary mode
    // leaves the bytes unchanged.
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

Bytes rsa_certificate() {
    return read_file(std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / "ecpf.der");
}

Bytes openssl_rsa_modulus(const Bytes& der) {
    const unsigned char* in = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
    require(certificate != nullptr, "d2i_X509");
    EVP_PKEY* key = X509_get0_pubkey(certificate.get());
    require(key != nullptr, "X509_get0_pubkey");
    BIGNUM* raw = nullptr;
    // This allocates a BIGNUM the caller owns, hence BignumPtr. It fails for a non-RSA key such as
    // the P-256 one.
    require(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) == 1, "RSA modulus");
    BignumPtr n(raw);
    // BN_num_bytes counts only significant bytes, so a 2048-bit modulus gives 256 bytes, without
    // DER's sign zero.
    Bytes modulus(static_cast<std::size_t>(BN_num_bytes(n.get())));
    BN_bn2bin(n.get(), modulus.data());
    return modulus;
}

Bytes ec_certificate() {
    KeyPtr key(EVP_EC_gen("P-256"));
    require(key != nullptr, "EVP_EC_gen");
    X509Ptr certificate(X509_new());
    require(certificate != nullptr, "X509_new");
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("EC HOLDER:12345678901"), -1,
                               -1, 0);
    // With the issuer equal to the subject and signed by its own key, the certificate is
    // self-signed.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    require(X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
    return to_der(certificate.get());
}

CertificateRecord record_for(Bytes der, const std::filesystem::path& module, std::uint64_t slot_id,
                             Bytes key_id) {
    CertificateRecord record;
    auto info = x509::parse_certificate(der);
    require(info.has_value(), "parse_certificate");
    record.info = *info;
    // The id is the SHA-256 fingerprint, so records for the same DER share it whatever key_id they
    // carry.
    record.id = record.info.fingerprint_sha256;
    record.der = std::move(der);
    record.location = Pkcs11KeyLocation{module, slot_id, "Token", std::move(key_id), "cert"};
    return record;
}

Bytes openssl_sha256_digest_info(const Bytes& data) {
    SigPtr info(X509_SIG_new());
    require(info != nullptr, "X509_SIG_new");
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    X509_SIG_getm(info.get(), &algorithm, &digest);
    // The algorithm has explicit NULL parameters, the PKCS#1 v1.5 form. The result is 51 bytes: a
    // 19-byte prefix plus the 32-byte hash.
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(NID_sha256), V_ASN1_NULL, nullptr);
    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int hash_length = 0;
    require(EVP_Digest(data.data(), data.size(), hash, &hash_length, EVP_sha256(), nullptr) == 1,
            "EVP_Digest");
    ASN1_OCTET_STRING_set(digest, hash, static_cast<int>(hash_length));
    int length = i2d_X509_SIG(info.get(), nullptr);
    require(length > 0, "i2d_X509_SIG");
    Bytes der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509_SIG(info.get(), &out);
    return der;
}

}  // namespace tavrik_sign_core::pkcs11::testing
