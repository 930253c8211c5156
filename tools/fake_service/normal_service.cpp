/*
 * Produces the default replies of the fake signing service with OpenSSL and nlohmann::json.
 * certificate() parses the posted PEM certificate and keeps it along with its subject's common
 * name and 32 fresh random bytes. It answers with those bytes in base64 and their SHA-256 in hex.
 * signature() decodes a base64 signature and verifies it with SHA-256 over the kept bytes, using
 * the kept certificate's public key. These three kept values are the only shared state and sit
 * under one mutex; request() and cancel() keep nothing, and error replies are JSON carrying a
 * message and a reason code.
 */
#include "tools/fake_service/normal_service.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace tavrik_fake_service {

namespace {

using Json = nlohmann::ordered_json;

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

ServiceReply error_reply(int status, std::string_view message, std::string_view reason) {
    return {status, Json{{"error", message}, {"reason", reason}}.dump()};
}

// Parses the first PEM certificate in the text; returns nullptr when the buffer cannot be made or
// no certificate parses, as with empty text.
X509Ptr read_pem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  &BIO_free);
    if (!bio) {
        return nullptr;
    }
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Takes the subject's first common name as UTF-8; empty when there is none or it cannot be
// converted.
std::string common_name(X509* cert) {
    X509_NAME* subject = X509_get_subject_name(cert);
    int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (index < 0) {
        return {};
    }
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    unsigned char* utf8 = nullptr;
    int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        return {};
    }
    std::string name(reinterpret_cast<char*>(utf8), std::size_t(length));
    OPENSSL_free(utf8);
    return name;
}

std::string base64(std::string_view bytes) {
    // Four characters per started group of three bytes: 32 bytes give 4 * 11 = 44 characters,
    // padding included.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
    out.resize(std::size_t(written));
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Only whole groups of four characters are accepted, padding included.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    // Three bytes per group before padding is taken off: "TWE=" gives 3, and removing one pad
    // leaves "Ma".
    std::string out(3 * text.size() / 4, '\0');
    int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    if (written < 0) {
        return std::nullopt;
    }
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    out.resize(std::size_t(written) - padding);
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Two lowercase hex digits per digest byte, which makes 64 characters for SHA-256.
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        hex += pair;
    }
    return hex;
}

// Returns false when the context, the key or the setup fails; EVP_DigestVerify returns 1 only for
// a matching signature.
bool verify_rsa_sha256(X509* cert, std::string_view data, std::string_view signature) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!ctx || key == nullptr ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size()) == 1;
}

std::optional<Json> parse_object(std::string_view body) {
    // With exceptions off, malformed JSON yields a discarded value, which is not an object.
    Json json = Json::parse(body, nullptr, false);
    if (!json.is_object()) {
        return std::nullopt;
    }
    return json;
}

std::string expiry_in_minutes(int minutes) {
    // UTC at whole seconds in ISO 8601 with a 'Z'; the day count from floor carries a time past
    // midnight into the next date.
    auto when = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() +
                                                         std::chrono::minutes(minutes));
    auto days = std::chrono::floor<std::chrono::days>(when);
    std::chrono::year_month_day date(days);
    std::chrono::hh_mm_ss time(when - days);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()),
                  static_cast<long long>(time.hours().count()),
                  static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

}  // namespace

ServiceReply NormalService::request(std::string_view token) {
    // The token comes back as request_id; everything else is fixed demo data, with an expiry 15
    // minutes from now.
    Json info{
        {"request_id", token},
        {"status", "pending"},
        {"expires_at", expiry_in_minutes(15)},
        {"document", {{"name", "contrato-de-demonstracao.pdf"}, {"version_number", 1}}},
        {"project", {{"name", "Projeto de demonstração"}}},
        {"user", {{"name", "Usuária de demonstração"}}},
        {"meaning", "Aprovação do documento"},
        {"agent", {{"min_version", "0.1.0"}}},
    };
    return {200, info.dump()};
}

ServiceReply NormalService::certificate(std::string_view body) {
    auto json = parse_object(body);
    // A non-object body, or a certificate that is missing or not a string, gives 400.
    if (!json || !(*json)["certificate"].is_string()) {
        return error_reply(400, "corpo sem certificado", "bad_request");
    }
    std::string pem = (*json)["certificate"].get<std::string>();
    X509Ptr cert = read_pem(pem);
    if (!cert) {
        return error_reply(422, "certificado ilegível", "invalid_certificate");
    }
    std::string bytes(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size()));
    // A later certificate replaces the kept one and its bytes, so a signature is always checked
    // against the last certificate accepted.
    std::lock_guard lock(mutex_);
    certificate_pem_ = std::move(pem);
    signer_name_ = common_name(cert.get());
    bytes_to_sign_ = bytes;
    Json prepared{
        {"bytes_to_sign", base64(bytes)},
        {"bytes_to_sign_sha256", sha256_hex(bytes)},
        {"signature_algorithm", "RSA_SHA256"},
        {"signer", {{"name", signer_name_}}},
        {"policy", nullptr},
    };
    return {200, prepared.dump()};
}

ServiceReply NormalService::signature(std::string_view body, std::optional<bool>& verified) {
    auto json = parse_object(body);
    if (!json || !(*json)["signature_value"].is_string()) {
        return error_reply(400, "corpo sem assinatura", "bad_request");
    }
    auto signature = unbase64((*json)["signature_value"].get<std::string>());
    if (!signature) {
        return error_reply(400, "assinatura não é Base64", "bad_request");
    }
    std::lock_guard lock(mutex_);
    // Parsed again from the kept PEM; before any certificate is accepted it is empty, fails to
    // parse and gives 409.
    X509Ptr cert = read_pem(certificate_pem_);
    if (!cert) {
        return error_reply(409, "nenhum certificado recebido", "no_certificate");
    }
    // verified is set only here, so every error reply leaves it empty.
    verified = verify_rsa_sha256(cert.get(), bytes_to_sign_, *signature);
    Json completed{
        {"status", "completed"},
        {"signature",
         {{"sequence", 1},
          {"validation_status", *verified ? "valid" : "invalid"},
          {"signer_name", signer_name_}}},
    };
    return {200, completed.dump()};
}

ServiceReply NormalService::cancel(std::string_view) {
    return {200, Json{{"status", "cancelled"}}.dump()};
}

}  // namespace tavrik_fake_service
