/*
 * Loads test certificates from disk. read_bytes returns a whole file or throws. read_certificate
 * returns those bytes unchanged unless they begin with a PEM marker. Then it has OpenSSL decode
 * the first CERTIFICATE block to DER.
 */
#include "tests/x509/files.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tavrik_sign_core::x509::testing {

Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_certificate(const std::filesystem::path& path) {
    Bytes bytes = read_bytes(path);
    const std::string_view marker = "-----BEGIN";
    // Anything not starting with the marker, including a file shorter than it, is taken as DER as
    // it stands.
    if (bytes.size() < marker.size() || !std::equal(marker.begin(), marker.end(), bytes.begin())) {
        return bytes;
    }
    BIO* bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    unsigned char* data = nullptr;
    long length = 0;
    char* name = nullptr;
    const int ok =
        PEM_bytes_read_bio(&data, &length, &name, PEM_STRING_X509, bio, nullptr, nullptr);
    BIO_free(bio);
    if (ok != 1)
        throw std::runtime_error("no PEM certificate in " + path.string());
    Bytes der(data, data + length);
    OPENSSL_free(data);
    OPENSSL_free(name);
    return der;
}

}  // namespace tavrik_sign_core::x509::testing
