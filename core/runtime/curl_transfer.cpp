#include "core/runtime/curl_transfer.hpp"

#include <string>

#include "core/runtime/curl_api.hpp"

namespace tavrik_sign_core::runtime {

namespace {

template <class Value>
bool set(CURL* easy, CURLoption option, Value value) {
    return curl().easy_setopt(easy, option, value) == CURLE_OK;
}

}  // namespace

std::unique_ptr<Transfer> Transfer::create() {
    CURL* easy = curl().easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Transfer> transfer(new Transfer(easy));
    if (!transfer->hooked_) {
        return nullptr;
    }
    return transfer;
}

Transfer::Transfer(CURL* easy) : easy_(easy) {
    // Without its callbacks libcurl would write the reply to standard output.
    hooked_ = set(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body) &&
              set(easy_, CURLOPT_WRITEDATA, this) &&
              set(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header) &&
              set(easy_, CURLOPT_HEADERDATA, this) &&
              set(easy_, CURLOPT_ERRORBUFFER, error_.data()) &&
              // Worker threads must never see a signal from the resolver.
              set(easy_, CURLOPT_NOSIGNAL, 1L);
}

Transfer::~Transfer() {
    curl().easy_cleanup(easy_);
    curl().slist_free_all(headers_);
}

bool Transfer::add_header(std::string_view line) {
    // curl_slist_append copies the text.
    curl_slist* grown = curl().slist_append(headers_, std::string(line).c_str());
    if (grown == nullptr) {
        return false;
    }
    headers_ = grown;
    return set(easy_, CURLOPT_HTTPHEADER, headers_);
}

std::size_t Transfer::on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    if (bytes > transfer->body_limit_ - transfer->body_.size()) {
        return 0;  // libcurl stops the transfer
    }
    transfer->body_.append(data, bytes);
    return bytes;
}

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<Transfer*>(self);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A status line: a new reply begins (after a 1xx, the final one).
        transfer->head_complete_ = false;
        transfer->interim_reply_ = line.size() > 9 && line[9] == '1';
    } else if (line == "\r\n" || line == "\n") {
        transfer->head_complete_ = !transfer->interim_reply_;
    }
    return size * count;
}

}  // namespace tavrik_sign_core::runtime
