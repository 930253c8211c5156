#pragma once

// One HTTP exchange as libcurl carries it: the easy handle, the request
// headers it sends, and what it has received so far.

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace tavrik_sign_core::runtime {

class Transfer {
  public:
    // Empty when libcurl cannot make a handle, or refuses one of the options
    // that tie the handle to this object.
    static std::unique_ptr<Transfer> create();
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_; }

    // Adds one "name: value" line to the request headers; false when the
    // headers could not be given to libcurl.
    [[nodiscard]] bool add_header(std::string_view line);
    // A reply body that would grow beyond `bytes` ends the transfer with
    // CURLE_WRITE_ERROR as soon as it does; what was read stays below it.
    void limit_body(std::size_t bytes) { body_limit_ = bytes; }

    const std::string& body() const { return body_; }
    // True once the head of the final (non-1xx) reply has been read whole.
    bool head_complete() const { return head_complete_; }
    CURLcode result() const { return result_; }
    void set_result(CURLcode result) { result_ = result; }
    // libcurl's own description of the failure, when it wrote one.
    std::string_view error_text() const { return error_.data(); }

  private:
    explicit Transfer(CURL* easy);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);

    CURL* easy_;
    bool hooked_ = false;  // every option of the constructor taken
    curl_slist* headers_ = nullptr;
    std::string body_;
    std::size_t body_limit_ = std::numeric_limits<std::size_t>::max();
    bool head_complete_ = false;
    bool interim_reply_ = false;
    CURLcode result_ = CURLE_OK;
    std::array<char, CURL_ERROR_SIZE> error_{};
};

}  // namespace tavrik_sign_core::runtime
