#include "core/runtime/curl_transfer.hpp"

#include <string>

#include "core/runtime/curl_api.hpp"

namespace tavrik_sign_core::runtime {

std::unique_ptr<Transfer> Transfer::create() {
    CURL* easy = curl().easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<Transfer>(new Transfer(easy));
}

Transfer::Transfer(CURL* easy) : easy_(easy) {
    curl().easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl().easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl().easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl().easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl().easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_.data());
    // Worker threads must never see a signal from the resolver.
    curl().easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
}

Transfer::~Transfer() {
    curl().easy_cleanup(easy_);
    curl().slist_free_all(headers_);
}

void Transfer::add_header(std::string_view line) {
    // curl_slist_append copies the text.
    curl_slist* grown = curl().slist_append(headers_, std::string(line).c_str());
    if (grown != nullptr) {
        headers_ = grown;
        curl().easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    }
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
