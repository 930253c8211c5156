#include "core/runtime/curl_api.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/platform/dynlib.hpp"

namespace tavrik_sign_core::runtime {

namespace {

struct LoadedCurl {
    platform::DynamicLibrary library;
    platform::DynamicLibrary tls;  // already loaded by libcurl; this only holds it
    CurlApi api{};
};

template <class Function>
void bind(const platform::DynamicLibrary& library, Function& function, const char* name) {
    function = reinterpret_cast<Function>(library.symbol(name));
    if (function == nullptr)
        throw std::runtime_error(std::string("libcurl has no ") + name);
}

std::string load_failure(const platform::LibraryLoadError& error) {
    if (error.reason.empty())
        return "libcurl could not be loaded (" + std::string(error.call) + ")";
    return "libcurl could not be loaded: " + error.reason;
}

// The TLS library in use among those libcurl names: a libcurl built with
// several puts the ones not in use in parentheses.
std::string tls_in_use(const curl_version_info_data* info) {
    if (info == nullptr || info->ssl_version == nullptr)
        return {};
    std::string_view names = info->ssl_version;
    while (!names.empty()) {
        const std::size_t blank = names.find(' ');
        const std::string_view name = names.substr(0, blank);
        if (!name.empty() && !name.starts_with('('))
            return std::string(name);
        names.remove_prefix(blank == std::string_view::npos ? names.size() : blank + 1);
    }
    return {};
}

const LoadedCurl* load() {
    auto library = platform::DynamicLibrary::open(platform::curl_library());
    if (!library)
        throw std::runtime_error(load_failure(library.error()));
    auto loaded = std::make_unique<LoadedCurl>(LoadedCurl{std::move(*library), {}, {}});
    const platform::DynamicLibrary& from = loaded->library;
    CurlApi& api = loaded->api;
    // Asked before any other call, which would settle the choice: a libcurl
    // built with several TLS libraries then takes OpenSSL, and one built on
    // another says that it has no OpenSSL.
    const auto select_tls =
        reinterpret_cast<decltype(&curl_global_sslset)>(from.symbol("curl_global_sslset"));
    const bool on_openssl = select_tls != nullptr &&
                            select_tls(CURLSSLBACKEND_OPENSSL, nullptr, nullptr) == CURLSSLSET_OK;
    decltype(&curl_global_init) global_init = nullptr;
    bind(from, global_init, "curl_global_init");
    bind(from, api.version_info, "curl_version_info");
    bind(from, api.easy_init, "curl_easy_init");
    bind(from, api.easy_cleanup, "curl_easy_cleanup");
    bind(from, api.easy_setopt, "curl_easy_setopt");
    bind(from, api.easy_getinfo, "curl_easy_getinfo");
    bind(from, api.slist_append, "curl_slist_append");
    bind(from, api.slist_free_all, "curl_slist_free_all");
    bind(from, api.multi_init, "curl_multi_init");
    bind(from, api.multi_cleanup, "curl_multi_cleanup");
    bind(from, api.multi_add_handle, "curl_multi_add_handle");
    bind(from, api.multi_remove_handle, "curl_multi_remove_handle");
    bind(from, api.multi_perform, "curl_multi_perform");
    bind(from, api.multi_poll, "curl_multi_poll");
    bind(from, api.multi_wakeup, "curl_multi_wakeup");
    bind(from, api.multi_info_read, "curl_multi_info_read");
    if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        throw std::runtime_error("libcurl could not be initialised");
    api.tls_library = tls_in_use(api.version_info(CURLVERSION_NOW));
    // Only the libssl that libcurl itself loaded, and only when libcurl says
    // it uses OpenSSL: a libcurl built on another TLS library hands its
    // callbacks that library's own contexts, whatever libssl the process holds.
    if (on_openssl && api.tls_library.starts_with("OpenSSL/")) {
        if (auto tls = platform::DynamicLibrary::open_loaded(platform::curl_tls_library())) {
            loaded->tls = std::move(*tls);
            api.ssl_ctx_get_cert_store = reinterpret_cast<decltype(api.ssl_ctx_get_cert_store)>(
                loaded->tls.symbol("SSL_CTX_get_cert_store"));
        }
    }
    // Never unloaded: the exchanges' threads may use it up to the process's end.
    return loaded.release();
}

}  // namespace

const CurlApi& curl() {
    static const LoadedCurl* const loaded = load();
    return loaded->api;
}

}  // namespace tavrik_sign_core::runtime
