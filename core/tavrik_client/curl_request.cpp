#include "core/tavrik_client/curl_request.hpp"

#include <openssl/x509.h>

#include "core/runtime/curl_api.hpp"

namespace tavrik_sign_core::tavrik_client {

namespace {

// Adds the extra CA file to the store that already holds the system's roots.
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

void apply_transport_settings(CURL* easy, const HttpClient& client) {
    const runtime::CurlApi& curl = runtime::curl();
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, client.scheme.c_str());
    curl.easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // The path goes out as built: libcurl would otherwise resolve "." and ".."
    // segments and send the request somewhere else under the origin.
    curl.easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // A proxy's answer to CONNECT is not the server's reply; a refused tunnel
    // then shows as a failed connection (see failure_of).
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     long(client.settings.connect_timeout.count()));
    curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(client.settings.total_timeout.count()));
    curl.easy_setopt(easy, CURLOPT_SSLVERSION,
                     long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_3));
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (client.settings.extra_ca_file) {
        curl.easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &trust_extra_ca);
        curl.easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &*client.settings.extra_ca_file);
    }
    // Left at libcurl's defaults on purpose: proxies come from the
    // environment, no Accept-Encoding is sent, the cookie engine stays off.
}

}  // namespace

std::unique_ptr<runtime::Transfer> make_transfer(const HttpClient& client,
                                                 const std::string& target, bool post,
                                                 const std::optional<std::string>& body) {
    auto transfer = runtime::Transfer::create();
    if (!transfer) {
        return nullptr;
    }
    CURL* easy = transfer->easy();
    const runtime::CurlApi& curl = runtime::curl();
    curl.easy_setopt(easy, CURLOPT_URL, target.c_str());
    apply_transport_settings(easy, client);
    transfer->limit_body(kMaxReplyBodyBytes);
    transfer->add_header("user-agent: " + client.user_agent);
    transfer->add_header("accept: */*");
    if (post) {
        const std::string& bytes = body ? *body : std::string();
        curl.easy_setopt(easy, CURLOPT_POST, 1L);
        curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(bytes.size()));
        curl.easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, bytes.c_str());
        transfer->add_header("content-type: application/json");
        // No "Expect: 100-continue" round trip for larger bodies.
        transfer->add_header("Expect:");
        // libcurl sends a request again, silently, when a reused connection
        // closes before any reply; for a POST the server would then get the
        // same submission twice. On a connection of its own, opened for it and
        // closed after it, a POST goes out at most once.
        curl.easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl.easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    } else {
        curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    return transfer;
}

}  // namespace tavrik_sign_core::tavrik_client
