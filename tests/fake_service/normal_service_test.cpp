// The fake service's normal mode, which the demo relies on: it checks the
// signature it gets back against the certificate it was sent.

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/protocol/bodies.hpp"
#include "tests/tavrik_client/client_harness.hpp"
#include "tests/tavrik_client/test_tls.hpp"

namespace tavrik_fake_service {
namespace {

namespace core = tavrik_sign_core;
using core::tavrik_client::Method;
using core::tavrik_client::ServerClient;
using core::testing::client_for;
using core::testing::error_text;

// Reads the whole file into a string through the stream buffer, so the PEM text keeps its line
// breaks exactly as stored.
std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Signs `data` with the PEM private key in `key_file`, using SHA-256 through EVP's one-shot
// DigestSign, and returns an empty vector when the key cannot be read or signing cannot start.
std::vector<std::uint8_t> sign_rsa_sha256(const std::string& key_file,
                                          const std::vector<std::uint8_t>& data) {
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(key_file.c_str(), "r"),
                                                       &std::fclose);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::size_t length = 0;
    if (!key || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, data.data(), data.size()) != 1) {
        return {};
    }
    std::vector<std::uint8_t> signature(length);
    EVP_DigestSign(ctx.get(), signature.data(), &length, data.data(), data.size());
    // The real call writes the actual size back into `length`, which may be smaller than the first
    // estimate, so the vector is trimmed to it.
    signature.resize(length);
    return signature;
}

// The outcome of one round; a default Round (not completed, empty status) stands for a round that
// stopped on a failed request.
struct Round {
    bool completed = false;
    std::string validation_status;
};

// Sends the certificate, signs what comes back (or spoils the signature),
// and sends the signature.
Round sign_once(ServerClient& client, const std::string& pem, const std::string& key_file,
                bool spoil) {
    // A one-thread runtime is made for each round, and block_on drives the coroutine to its end
    // before the Round is returned.
    core::runtime::Runtime runtime(core::runtime::RuntimeOptions{.worker_threads = 1});
    return runtime.block_on([&]() -> asio::awaitable<Round> {
        auto prepared = co_await core::tavrik_client::request_json(
            client, Method::Post, "certificate", core::protocol::certificate_body(pem, {}),
            &core::protocol::read_prepared_signature);
        EXPECT_TRUE(prepared.has_value()) << error_text(prepared.error());
        // Stops the round here so the signature step never reads from an empty result.
        if (!prepared) {
            co_return Round{};
        }
        EXPECT_EQ(prepared->signature_algorithm, "RSA_SHA256");
        auto signature = sign_rsa_sha256(key_file, prepared->bytes_to_sign);
        // Flipping the lowest bit of the first byte makes a well-formed signature that no longer
        // verifies; an empty signature is left alone so indexing it cannot go out of range.
        if (spoil && !signature.empty()) {
            signature[0] ^= 0x01;
        }
        auto completed = co_await core::tavrik_client::request_json(
            client, Method::Post, "signature", core::protocol::signature_body(signature),
            &core::protocol::read_completed_signature);
        EXPECT_TRUE(completed.has_value()) << error_text(completed.error());
        if (!completed) {
            co_return Round{};
        }
        // Counts as completed only when the status string is exactly "completed"; a missing
        // validation_status becomes "".
        co_return Round{completed->status == "completed",
                        completed->signature.validation_status.value_or("")};
    }());
}

TEST(NormalService, ChecksTheSignatureAgainstTheCertificateItReceived) {
    core::testing::TestTls material;
    const std::string pem = read_text(material.cert("server"));
    // Each pass gets a fresh FakeService, so its request log holds only this round: request 0 is
    // the certificate and request 1 is the signature.
    for (bool spoil : {false, true}) {
        FakeService service{ServiceOptions{}};
        ServerClient client = client_for(service.origin(), "demo");
        Round round = sign_once(client, pem, material.key("server"), spoil);
        EXPECT_TRUE(round.completed);
        EXPECT_EQ(round.validation_status, spoil ? "invalid" : "valid");
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].signature_verified, !spoil);
        EXPECT_TRUE(service.finished());
    }
}

}  // namespace
}  // namespace tavrik_fake_service
