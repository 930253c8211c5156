/*
 * Builds and fills the token that the listing benchmarks run on, and walks it again without
 * decoding anything. `make_certificates` reads the test root and intermediate CA certificates,
 * plus one e-CPF certificate and its key, from the test data folder. It copies that certificate
 * `count` times, giving each copy its own serial number and common name, and re-signs each copy.
 * `store` then writes all of them through one logged-in read-write session on the given slot.
 * `bare_walk` opens a session on every slot with a token, searches certificates and private keys,
 * and counts the objects whose attributes it could read.
 */
#include "bench/bench_token.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "core/pkcs11/session.hpp"
#include "core/pkcs11/slots.hpp"
#include "tests/support/softhsm_token.hpp"

namespace tavrik_bench {

namespace {

using namespace tavrik_sign_core::pkcs11;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Decodes one DER certificate from a file opened as binary. The BIO is freed on return and the
// caller owns the certificate; failing to open or to decode throws.
X509Ptr read_x509(const std::filesystem::path& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "rb"), BIO_free);
    check(bio != nullptr, "cannot open a bench certificate");
    X509Ptr x509(d2i_X509_bio(bio.get(), nullptr), X509_free);
    check(x509 != nullptr, "cannot read a bench certificate");
    return x509;
}

// Reads the first PEM private key in the file, throwing if the file cannot be opened or no key
// decodes.
std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> read_key(const std::filesystem::path& file) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(file.c_str(), "rb"), BIO_free);
    check(bio != nullptr, "cannot open the bench key");
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    check(key != nullptr, "cannot read the bench key");
    return key;
}

// With a null output pointer, `i2d_X509` allocates the buffer itself. The bytes are copied into
// `Bytes` and the buffer is released with `OPENSSL_free`. A length of zero or less throws.
Bytes der_of(X509* x509) {
    unsigned char* out = nullptr;
    const int length = i2d_X509(x509, &out);
    check(length > 0, "i2d_X509");
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// Works the same way as `der_of`, applied to a name; the result is the value stored as
// `CKA_SUBJECT`.
Bytes encoded(const X509_NAME* name) {
    unsigned char* out = nullptr;
    int length = i2d_X509_NAME(name, &out);
    check(length > 0, "i2d_X509_NAME");
    Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

// A public token certificate object; an empty id leaves CKA_ID out.
ObjectTemplate certificate_template(const BenchCertificate& certificate, const std::string& label,
                                    const Bytes& id) {
    // Static, so the one-byte span handed to the template points at storage that outlives this
    // call.
    static const CK_BBOOL yes = CK_TRUE;
    ObjectTemplate object = x509_certificate_template();
    object.with_bytes(CKA_TOKEN, {&yes, 1})
        .with_bytes(CKA_VALUE, certificate.der)
        .with_bytes(CKA_SUBJECT, certificate.subject)
        .with_bytes(CKA_LABEL, Bytes(label.begin(), label.end()));
    // Authorities pass `{}`, so they carry no `CKA_ID`.
    if (!id.empty())
        object.with_bytes(CKA_ID, id);
    return object;
}

// A P-256 private key object that a session without login sees. Its value is
// never used: the listing reads only its CKA_ID.
ObjectTemplate visible_key_template(const Bytes& id) {
    static constexpr std::array<std::uint8_t, 10> kP256 = {0x06, 0x08, 0x2A, 0x86, 0x48,
                                                           0xCE, 0x3D, 0x03, 0x01, 0x07};
    static const Bytes kScalar(32, 0x11);
    // Static for the same reason as in `certificate_template`.
    static const CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    ObjectTemplate key;
    key.with_ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .with_ulong(CKA_KEY_TYPE, CKK_EC)
        .with_bytes(CKA_TOKEN, {&yes, 1})
        .with_bytes(CKA_PRIVATE, {&no, 1})
        .with_bytes(CKA_EC_PARAMS, kP256)
        .with_bytes(CKA_VALUE, kScalar)
        .with_bytes(CKA_ID, id);
    return key;
}

void create(const SharedModule& module, CK_SESSION_HANDLE session, ObjectTemplate object) {
    auto attributes = object.attributes();
    CK_OBJECT_HANDLE handle = 0;
    // The new object's handle is discarded; a failed `C_CreateObject` throws with the function
    // name.
    check(bool(module->call(fn::C_CreateObject, session, attributes.data(),
                            static_cast<CK_ULONG>(attributes.size()), &handle)),
          "C_CreateObject");
}

}  // namespace

BenchCertificates make_certificates(int count) {
    const std::filesystem::path data = std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs";
    BenchCertificates made;
    // Pushed in this order, so `authorities` holds the root first, then the intermediate.
    for (const char* authority : {"root-ca.der", "intermediate-ca.der"}) {
        auto x509 = read_x509(data / authority);
        made.authorities.push_back(
            {der_of(x509.get()), encoded(X509_get_subject_name(x509.get()))});
    }
    // The model and key are read once; every leaf starts as a duplicate of this model.
    const auto model = read_x509(data / "ecpf.der");
    const auto key = read_key(data / "ecpf.key.pem");
    for (int i = 0; i < count; ++i) {
        X509Ptr leaf(X509_dup(model.get()), X509_free);
        check(leaf != nullptr, "X509_dup");
        // The serial number is a fixed base plus the position, so `i` = 3 gives 0x200003 and no
        // two leaves share a serial number.
        ASN1_INTEGER_set(X509_get_serialNumber(leaf.get()), 0x200000 + i);
        X509_NAME* subject = X509_get_subject_name(leaf.get());
        const int common_name = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        X509_NAME_ENTRY_free(X509_NAME_delete_entry(subject, common_name));
        const std::string text = "TITULAR " + std::to_string(i) + ":12345678909";
        // The new common name is appended at the end of the name; `i` = 5 gives "TITULAR
        // 5:12345678909".
        X509_NAME_add_entry_by_NID(subject, NID_commonName, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(text.c_str()), -1, -1, 0);
        // Signing comes after both edits, so the signature covers the changed serial number and
        // subject.
        check(X509_sign(leaf.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
        // `subject` points into `leaf`, so it must be encoded here, before `leaf` is freed at the
        // end of the iteration.
        made.leaves.push_back({der_of(leaf.get()), encoded(subject)});
    }
    return made;
}

void store(const SharedModule& module, std::uint64_t slot, const BenchCertificates& certificates,
           bool with_keys) {
    CK_SESSION_HANDLE session = 0;
    check(bool(module->call(fn::C_OpenSession, static_cast<CK_SLOT_ID>(slot),
                            CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session)),
          "C_OpenSession");
    // The PIN is copied into a mutable string because `C_Login` takes a non-const pointer.
    std::string pin = tavrik_test::kSoftHsmUserPin;
    check(bool(module->call(fn::C_Login, session, CKU_USER,
                            reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()),
                            static_cast<CK_ULONG>(pin.size()))),
          "C_Login");
    for (const BenchCertificate& authority : certificates.authorities)
        create(module, session, certificate_template(authority, "authority", {}));
    for (std::size_t i = 0; i < certificates.leaves.size(); ++i) {
        // The id is the position as two big-endian bytes, so `i` = 258 gives {0x01, 0x02}.
        // Positions above 65535 wrap around and repeat earlier ids.
        Bytes id = {static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
        create(module, session,
               certificate_template(certificates.leaves[i], "cert " + std::to_string(i), id));
        if (with_keys)
            create(module, session, visible_key_template(id));
    }
    (void)module->invoke(fn::C_Logout, session);
    (void)module->invoke(fn::C_CloseSession, session);
}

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
        // A failed key search is skipped, whereas a failed certificate search throws.
        if (auto keys = find_objects(*session, private_key_template())) {
            for (CK_OBJECT_HANDLE handle : *keys)
                read += read_attributes(*session, handle, kKey) ? 1 : 0;
        }
        (void)session->close();
    }
    return read;
}

}  // namespace tavrik_bench
