#include "core/tavrik_client/curl_request.hpp"

#include <fmt/format.h>
#include <openssl/x509.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.hpp"
#include "core/runtime/curl_api.hpp"

namespace tavrik_sign_core::tavrik_client {

namespace {

constexpr std::string_view kLogTarget = "tavrik_sign_core::tavrik_client";

// Adds the extra CA file to the store that already holds the system's roots.
// Set only when libcurl's contexts are known to be OpenSSL's.
CURLcode trust_extra_ca(CURL*, void* ssl_context, void* ca_file) {
    const auto get_cert_store = runtime::curl().ssl_ctx_get_cert_store;
    if (get_cert_store == nullptr)
        return CURLE_SSL_CACERT_BADFILE;
    X509_STORE* store = get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    const auto* path = static_cast<const std::string*>(ca_file);
    if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// Sets options on one handle and keeps the first that libcurl refuses: left
// at libcurl's default, an option such as peer verification would quietly
// weaken the exchange, so a refusal ends the request before it starts.
class Options {
  public:
    explicit Options(CURL* easy) : easy_(easy) {}

    template <class Value>
    void set(CURLoption option, std::string_view name, Value value) {
        if (!refusal_.empty())
            return;
        if (const CURLcode code = runtime::curl().easy_setopt(easy_, option, value);
            code != CURLE_OK) {
            refusal_ = fmt::format("a libcurl recusou a opção {} (CURLcode {})", name, int(code));
        }
    }
    void refuse(std::string why) {
        if (refusal_.empty())
            refusal_ = std::move(why);
    }
    // Empty when every option was taken.
    const std::string& refusal() const { return refusal_; }

  private:
    CURL* easy_;
    std::string refusal_;
};

void apply_transport_settings(Options& set, const HttpClient& client) {
    set.set(CURLOPT_PROTOCOLS_STR, "CURLOPT_PROTOCOLS_STR", client.scheme.c_str());
    set.set(CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", long(CURL_HTTP_VERSION_1_1));
    set.set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L);
    // The path goes out as built: libcurl would otherwise resolve "." and ".."
    // segments and send the request somewhere else under the origin.
    set.set(CURLOPT_PATH_AS_IS, "CURLOPT_PATH_AS_IS", 1L);
    // A proxy's answer to CONNECT is not the server's reply; a refused tunnel
    // then shows as a failed connection (see failure_of).
    set.set(CURLOPT_SUPPRESS_CONNECT_HEADERS, "CURLOPT_SUPPRESS_CONNECT_HEADERS", 1L);
    set.set(CURLOPT_CONNECTTIMEOUT_MS, "CURLOPT_CONNECTTIMEOUT_MS",
            long(client.settings.connect_timeout.count()));
    set.set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", long(client.settings.total_timeout.count()));
    set.set(CURLOPT_SSLVERSION, "CURLOPT_SSLVERSION",
            long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_3));
    set.set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
    set.set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
    if (client.settings.extra_ca_file) {
        // The callback gets the TLS library's own context, which is OpenSSL's
        // only when libcurl says so.
        const runtime::CurlApi& curl = runtime::curl();
        if (curl.ssl_ctx_get_cert_store == nullptr) {
            set.refuse(fmt::format(
                "o arquivo de CAs extra só pode ser usado por uma libcurl "
                "sobre o OpenSSL da libssl que ela carrega; a libcurl "
                "carregada usa {}",
                curl.tls_library.empty() ? "nenhuma biblioteca TLS" : curl.tls_library));
        }
        set.set(CURLOPT_SSL_CTX_FUNCTION, "CURLOPT_SSL_CTX_FUNCTION", &trust_extra_ca);
        set.set(CURLOPT_SSL_CTX_DATA, "CURLOPT_SSL_CTX_DATA", &*client.settings.extra_ca_file);
    }
    // Left at libcurl's defaults on purpose: proxies come from the
    // environment, no Accept-Encoding is sent, the cookie engine stays off.
}

void apply_request(Options& set, const std::string& target, bool post,
                   const std::optional<std::string>& body) {
    set.set(CURLOPT_URL, "CURLOPT_URL", target.c_str());
    if (!post) {
        set.set(CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
        return;
    }
    const std::string& bytes = body ? *body : std::string();
    set.set(CURLOPT_POST, "CURLOPT_POST", 1L);
    set.set(CURLOPT_POSTFIELDSIZE_LARGE, "CURLOPT_POSTFIELDSIZE_LARGE", curl_off_t(bytes.size()));
    set.set(CURLOPT_COPYPOSTFIELDS, "CURLOPT_COPYPOSTFIELDS", bytes.c_str());
    // libcurl sends a request again, silently, when a reused connection
    // closes before any reply; for a POST the server would then get the
    // same submission twice. On a connection of its own, opened for it and
    // closed after it, a POST goes out at most once.
    set.set(CURLOPT_FRESH_CONNECT, "CURLOPT_FRESH_CONNECT", 1L);
    set.set(CURLOPT_FORBID_REUSE, "CURLOPT_FORBID_REUSE", 1L);
}

}  // namespace

std::unique_ptr<runtime::Transfer> make_transfer(const HttpClient& client,
                                                 const std::string& target, bool post,
                                                 const std::optional<std::string>& body) {
    auto transfer = runtime::Transfer::create();
    if (!transfer) {
        log::emit(log::Level::Error, kLogTarget, "a libcurl não criou a transferência");
        return nullptr;
    }
    Options set(transfer->easy());
    apply_request(set, target, post, body);
    apply_transport_settings(set, client);
    transfer->limit_body(kMaxReplyBodyBytes);
    std::vector<std::string> headers = {"user-agent: " + client.user_agent, "accept: */*"};
    if (post) {
        headers.emplace_back("content-type: application/json");
        // No "Expect: 100-continue" round trip for larger bodies.
        headers.emplace_back("Expect:");
    }
    for (const std::string& header : headers) {
        if (!transfer->add_header(header))
            set.refuse(fmt::format("a libcurl recusou o cabeçalho {}", header));
    }
    if (!set.refusal().empty()) {
        log::emit(log::Level::Error, kLogTarget, set.refusal());
        return nullptr;
    }
    return transfer;
}

}  // namespace tavrik_sign_core::tavrik_client
