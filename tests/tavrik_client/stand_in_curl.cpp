// A stand-in for libcurl, found before the real one when its folder leads the
// library path: just the functions the agent binds, reporting a libcurl built
// on another TLS library. It makes no connection: every transfer ends at once
// as one that could not connect.
//
// TAVRIK_STAND_IN_TLS: the TLS library it reports (default "GnuTLS/3.7.9");
// it takes the OpenSSL choice only when that text names OpenSSL.
// TAVRIK_STAND_IN_REFUSE: the number of one option that curl_easy_setopt
// refuses, as an older or differently built libcurl would.

#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

std::string_view reported_tls() {
    const char* tls = std::getenv("TAVRIK_STAND_IN_TLS");
    return tls != nullptr ? tls : "GnuTLS/3.7.9";
}

bool on_openssl() {
    return reported_tls().starts_with("OpenSSL/");
}

bool refused(CURLoption option) {
    const char* number = std::getenv("TAVRIK_STAND_IN_REFUSE");
    return number != nullptr && std::atol(number) == static_cast<long>(option);
}

int easy_handle = 0;
int multi_handle = 0;

// Transfers added and not yet reported done.
std::mutex pending_mutex;
std::vector<CURL*> pending;
CURLMsg done{};

}  // namespace

extern "C" {

CURLsslset curl_global_sslset(curl_sslbackend id, const char*, const curl_ssl_backend***) {
    return id == CURLSSLBACKEND_OPENSSL && on_openssl() ? CURLSSLSET_OK
                                                        : CURLSSLSET_UNKNOWN_BACKEND;
}

CURLcode curl_global_init(long) {
    return CURLE_OK;
}

curl_version_info_data* curl_version_info(CURLversion) {
    static std::string tls;
    static curl_version_info_data info{};
    tls = reported_tls();
    info.age = CURLVERSION_NOW;
    info.version = "8.0.0-stand-in";
    info.features = CURL_VERSION_SSL;
    info.ssl_version = tls.c_str();
    return &info;
}

CURL* curl_easy_init() {
    return &easy_handle;
}

void curl_easy_cleanup(CURL*) {}

CURLcode curl_easy_setopt(CURL*, CURLoption option, ...) {
    if (refused(option))
        return CURLE_UNKNOWN_OPTION;
    // As a libcurl on GnuTLS answers: it has no context callback.
    if (!on_openssl() && (option == CURLOPT_SSL_CTX_FUNCTION || option == CURLOPT_SSL_CTX_DATA))
        return CURLE_NOT_BUILT_IN;
    return CURLE_OK;
}

CURLcode curl_easy_getinfo(CURL*, CURLINFO, ...) {
    return CURLE_OK;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
    auto* item = static_cast<curl_slist*>(std::calloc(1, sizeof(curl_slist)));
    if (item == nullptr)
        return nullptr;
    item->data = strdup(text);
    if (list == nullptr)
        return item;
    curl_slist* last = list;
    while (last->next != nullptr) last = last->next;
    last->next = item;
    return list;
}

void curl_slist_free_all(curl_slist* list) {
    while (list != nullptr) {
        curl_slist* next = list->next;
        std::free(list->data);
        std::free(list);
        list = next;
    }
}

CURLM* curl_multi_init() {
    return &multi_handle;
}

CURLMcode curl_multi_cleanup(CURLM*) {
    return CURLM_OK;
}

CURLMcode curl_multi_add_handle(CURLM*, CURL* easy) {
    const std::lock_guard lock(pending_mutex);
    pending.push_back(easy);
    return CURLM_OK;
}

CURLMcode curl_multi_remove_handle(CURLM*, CURL*) {
    return CURLM_OK;
}

CURLMcode curl_multi_perform(CURLM*, int* running) {
    *running = 0;
    return CURLM_OK;
}

CURLMcode curl_multi_poll(CURLM*, curl_waitfd*, unsigned int, int, int* ready) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (ready != nullptr)
        *ready = 0;
    return CURLM_OK;
}

CURLMcode curl_multi_wakeup(CURLM*) {
    return CURLM_OK;
}

CURLMsg* curl_multi_info_read(CURLM*, int* queued) {
    const std::lock_guard lock(pending_mutex);
    *queued = 0;
    if (pending.empty())
        return nullptr;
    done.msg = CURLMSG_DONE;
    done.easy_handle = pending.back();
    done.data.result = CURLE_COULDNT_CONNECT;
    pending.pop_back();
    return &done;
}

}  // extern "C"
