#pragma once

// What the flow tests share: an operation opened against a fake signing
// service on loopback, a runtime per awaited step, the requests the service
// saw, and a provider whose token work a test scripts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/flow/signing_flow.hpp"
#include "core/pkcs11/records.hpp"
#include "core/protocol/records.hpp"
#include "core/protocol/trusted_origins.hpp"
#include "core/runtime/runtime.hpp"
#include "core/url/form_urlencoded.hpp"
#include "tests/tavrik_client/client_harness.hpp"
#include "tools/fake_service/fake_service.hpp"

namespace tavrik_sign_core::flow::testing {

using Bytes = std::vector<std::uint8_t>;
using tavrik_fake_service::Endpoint;
using tavrik_fake_service::FakeService;
using tavrik_fake_service::Reply;
using tavrik_fake_service::ServiceOptions;

inline constexpr const char* kToken = "tok";

inline std::string launch_url(const std::string& origin, const std::string& token = kToken) {
    return "tavrik-sign://sign?origin=" + url::form_urlencoded_serialize_byte(origin) +
           "&request=" + token;
}

// The service's own origin, trusted, plain http admitted.
inline protocol::TrustedOrigins trusting(const FakeService& service) {
    return protocol::TrustedOrigins{{service.origin()}, true};
}

// Runs one asynchronous step to its end on a runtime of its own.
template <class T>
T run(asio::awaitable<T> step) {
    runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 2});
    return runtime.block_on(std::move(step));
}

// "GET" or "POST <segment>" per request the service received, in order.
inline std::vector<std::string> exchanges(const FakeService& service) {
    const std::string prefix = std::string("/api/signing-agent/requests/") + kToken;
    std::vector<std::string> seen;
    for (const auto& request : service.requests()) {
        std::string rest = request.path.substr(std::min(prefix.size(), request.path.size()));
        seen.push_back(rest.empty() ? request.method : request.method + " " + rest.substr(1));
    }
    return seen;
}

// The body of the one cancel the service received, or "" when none came.
inline std::string cancel_body(const FakeService& service) {
    std::string body;
    int cancels = 0;
    for (const auto& request : service.requests()) {
        if (request.path.ends_with("/cancel")) {
            body = request.body;
            ++cancels;
        }
    }
    EXPECT_LE(cancels, 1);
    return body;
}

inline protocol::RequestInfo request_info() {
    return protocol::read_request_info(tavrik_sign_core::testing::valid_request_info).value();
}

// A record with the committed e-CPF test certificate, its chain left empty.
inline pkcs11::CertificateRecord test_record(std::string id = std::string(64, 'a')) {
    std::ifstream in(std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / "ecpf.der",
                     std::ios::binary);
    pkcs11::CertificateRecord record;
    record.id = std::move(id);
    record.der.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return record;
}

// Token work as the test scripts it; records which thread ran it.
class ScriptedProvider final : public pkcs11::SigningProvider {
  public:
    using Lister = std::function<Result<std::vector<pkcs11::CertificateRecord>>()>;
    using Signer = std::function<Result<Bytes>(std::span<const std::uint8_t>)>;

    ScriptedProvider(Lister list, Signer sign) : list_(std::move(list)), sign_(std::move(sign)) {}

    std::string_view provider_kind() const override { return "pkcs11"; }
    Result<std::vector<pkcs11::CertificateRecord>> list_certificates() const override {
        worker_ = std::this_thread::get_id();
        return list_();
    }
    Result<Bytes> sign_with_token(const pkcs11::CertificateRecord&, const pkcs11::SecretPin&,
                                  std::span<const std::uint8_t> data) const override {
        worker_ = std::this_thread::get_id();
        return sign_(data);
    }

    // The thread of the latest token call.
    std::thread::id worker() const { return worker_; }

  private:
    Lister list_;
    Signer sign_;
    mutable std::thread::id worker_;
};

inline ScriptedProvider::Lister listing(std::vector<pkcs11::CertificateRecord> records) {
    return [records = std::move(records)] {
        return Result<std::vector<pkcs11::CertificateRecord>>(records);
    };
}
inline ScriptedProvider::Signer signing_as(Bytes signature) {
    return [signature = std::move(signature)](std::span<const std::uint8_t>) {
        return Result<Bytes>(signature);
    };
}

// An operation opened on `service` with `provider`.
inline SigningOperation open_on(const FakeService& service,
                                std::shared_ptr<pkcs11::SigningProvider> provider) {
    auto operation = open_signing_operation(launch_url(service.origin()), trusting(service),
                                            std::move(provider));
    if (!operation) {
        throw std::runtime_error("cannot open: " + fmt_agent_error(operation.error()));
    }
    return std::move(*operation);
}

}  // namespace tavrik_sign_core::flow::testing
