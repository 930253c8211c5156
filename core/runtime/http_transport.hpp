#pragma once

// The worker threads that carry HTTP exchanges: each drives one libcurl multi
// handle, so a coroutine waiting for a server holds no thread. An exchange
// stays on the lane it is given, which lets successive requests of one client
// reuse that lane's connections.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "core/runtime/completion.hpp"
#include "core/runtime/curl_transfer.hpp"

namespace tavrik_sign_core::runtime {

class HttpTransport : public asio::execution_context::service {
  public:
    using key_type = HttpTransport;
    static asio::execution_context::id id;

    // Starts `lanes` worker threads (at least one). Throws std::system_error
    // or std::runtime_error when a thread or a multi handle cannot be had.
    explicit HttpTransport(asio::execution_context& context, std::size_t lanes = 1);
    ~HttpTransport() override;

    std::size_t lane_count() const { return lanes_.size(); }

    // Carries the exchange on lane `lane` (taken modulo the lane count) and
    // completes with the transfer, its result set. A transfer still running
    // when the transport stops is dropped with its handler.
    template <class Token>
    auto async_perform(std::unique_ptr<Transfer> transfer, std::size_t lane, Token&& token) {
        auto initiate = [this](auto handler, std::unique_ptr<Transfer> transfer, std::size_t lane) {
            start(std::move(transfer), lane,
                  Completion<std::unique_ptr<Transfer>>(std::move(handler)));
        };
        return asio::async_initiate<Token, void(std::unique_ptr<Transfer>)>(
            std::move(initiate), token, std::move(transfer), lane);
    }

    // Stops the lanes, waits for their threads and drops what they still
    // held. Idempotent.
    void stop_and_join();

  private:
    class Lane;
    void shutdown() override { stop_and_join(); }
    void start(std::unique_ptr<Transfer> transfer, std::size_t lane,
               Completion<std::unique_ptr<Transfer>> done);

    std::vector<std::unique_ptr<Lane>> lanes_;
};

// The transport of the context that runs the awaiting coroutine.
asio::awaitable<std::unique_ptr<Transfer>> perform(std::unique_ptr<Transfer> transfer,
                                                   std::size_t lane);

// A lane for a new client, spreading clients over the lanes.
std::size_t next_lane();

}  // namespace tavrik_sign_core::runtime
