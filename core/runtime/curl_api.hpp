#pragma once

// libcurl's functions, bound the first time an exchange needs them. The
// commands that never reach the network (list, doctor) never load libcurl
// and the two dozen libraries it brings with it, whose mapping costs a
// process more than a whole certificate listing. The one TLS function the
// client calls is taken from the TLS library libcurl loads, for the same
// reason, and only once libcurl has said that this library is OpenSSL.

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <string>

namespace tavrik_sign_core::runtime {

struct CurlApi {
    decltype(&curl_version_info) version_info;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    // The TLS library libcurl reports using ("OpenSSL/3.0.11",
    // "GnuTLS/3.7.9"); empty when it has none.
    std::string tls_library;
    // Null unless libcurl uses OpenSSL through the libssl it loaded: only
    // then are the contexts its TLS callbacks get OpenSSL's SSL_CTX.
    decltype(&SSL_CTX_get_cert_store) ssl_ctx_get_cert_store;
};

// libcurl loaded and globally initialised once for the process, and kept
// until it ends. An installation without a usable libcurl is no fault of any
// input: it throws std::runtime_error, with the loader's own reason when
// libcurl could not be loaded.
const CurlApi& curl();

}  // namespace tavrik_sign_core::runtime
