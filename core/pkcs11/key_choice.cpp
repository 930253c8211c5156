/*
 * Finds the private key that belongs to a certificate after login. choose_private_key first
 * searches by CKA_ID, then compares each private key's CKA_MODULUS with the modulus decoded from
 * the certificate's RSA public key, and finally accepts a lone private key. Search failures are
 * mapped to AgentError along the way.
 */
#include "core/pkcs11/key_choice.hpp"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>

#include "core/x509/decode.hpp"
#include "core/x509/der.hpp"

namespace tavrik_sign_core::pkcs11 {

namespace {

using Bytes = std::span<const std::uint8_t>;

Bytes without_leading_zeros(Bytes bytes) {
    // An all-zero input gives an empty span.
    auto first = std::ranges::find_if(bytes, [](std::uint8_t b) { return b != 0; });
    return bytes.subspan(static_cast<std::size_t>(first - bytes.begin()));
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
std::optional<Bytes> rsa_public_key_modulus(Bytes key) {
    auto sequence = x509::read_der_element(key);
    if (!sequence || !sequence->constructed || !sequence->is_universal(x509::tag::kSequence))
        return std::nullopt;
    x509::DerCursor fields(sequence->content);
    // Only exactly two universal INTEGERs with nothing after them are accepted; the exponent is
    // checked but not returned.
    auto modulus = fields.next();
    auto exponent = fields.next();
    if (!modulus || !exponent || !modulus->is_universal(x509::tag::kInteger) ||
        !exponent->is_universal(x509::tag::kInteger) || !fields.at_end()) {
        return std::nullopt;
    }
    // DER may prefix the modulus with a zero byte to keep it positive; the caller strips it.
    return modulus->content;
}

Result<std::vector<CK_OBJECT_HANDLE>> search(const Session& session, ObjectTemplate templ) {
    auto found = find_objects(session, std::move(templ));
    if (!found)
        return fail(map_pkcs11_error(std::move(found.error())));
    return std::move(*found);
}

// The first key whose token-side modulus is the certificate's; a key whose
// modulus cannot be read is simply not a match.
std::optional<CK_OBJECT_HANDLE> key_with_modulus(const Session& session,
                                                 std::span<const CK_OBJECT_HANDLE> keys,
                                                 Bytes modulus) {
    constexpr CK_ATTRIBUTE_TYPE kModulus[] = {CKA_MODULUS};
    for (CK_OBJECT_HANDLE key : keys) {
        auto values = read_attributes(session, key, kModulus);
        // A failed read and an absent attribute both skip to the next key rather than failing the
        // choice.
        if (!values || !(*values)[0])
            continue;
        if (std::ranges::equal(without_leading_zeros(*(*values)[0]), modulus))
            return key;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> certificate_rsa_modulus(Bytes der) {
    auto certificate = x509::decode_certificate(der);
    if (!certificate)
        return std::nullopt;
    const X509_PUBKEY* public_key = X509_get_X509_PUBKEY(certificate->x509.get());
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* key = nullptr;
    int key_length = 0;
    // For RSA, the key bytes are the contents of the subjectPublicKeyInfo bit string, which is the
    // DER RSAPublicKey decoded next.
    if (public_key == nullptr ||
        X509_PUBKEY_get0_param(&algorithm, &key, &key_length, nullptr, public_key) != 1 ||
        OBJ_obj2nid(algorithm) != NID_rsaEncryption || key == nullptr || key_length <= 0) {
        return std::nullopt;
    }
    auto modulus = rsa_public_key_modulus({key, static_cast<std::size_t>(key_length)});
    if (!modulus)
        return std::nullopt;
    auto digits = without_leading_zeros(*modulus);
    return std::vector<std::uint8_t>(digits.begin(), digits.end());
}

Result<CK_OBJECT_HANDLE> choose_private_key(const Session& session, Bytes key_id, Bytes der) {
    if (!key_id.empty()) {
        auto by_id = search(session, private_key_template().with_bytes(CKA_ID, key_id));
        if (!by_id)
            return fail(std::move(by_id.error()));
        // An ID search that finds nothing is not an error; the choice falls through to the modulus
        // rule.
        if (!by_id->empty())
            return by_id->front();
    }

    auto keys = search(session, private_key_template());
    if (!keys)
        return fail(std::move(keys.error()));
    // A certificate without a decodable RSA key skips straight to the single-key rule.
    if (auto modulus = certificate_rsa_modulus(der)) {
        if (auto key = key_with_modulus(session, *keys, *modulus))
            return *key;
    }
    // A lone key is taken even when its modulus was read and did not match. No keys at all, or two
    // or more with no match, give NoPrivateKey.
    if (keys->size() == 1)
        return keys->front();
    return fail(err::NoPrivateKey{});
}

}  // namespace tavrik_sign_core::pkcs11
