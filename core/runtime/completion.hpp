#pragma once

// Hands the result of work done on another thread back to the asynchronous
// operation that waits for it, on that operation's own executor, and keeps the
// executor's context from running out of work until then.

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/execution/outstanding_work.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

#include <functional>
#include <memory>
#include <utility>

namespace tavrik_sign_core::runtime {

template <class Value>
class Completion {
  public:
    template <class Handler>
    explicit Completion(Handler&& handler)
        : work_(asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked)),
          handler_(std::forward<Handler>(handler)) {}

    // A moved-from completion is empty, so it never delivers twice.
    Completion(Completion&& other) noexcept
        : work_(std::move(other.work_)), handler_(std::exchange(other.handler_, nullptr)) {}
    Completion& operator=(Completion&& other) noexcept {
        work_ = std::move(other.work_);
        handler_ = std::exchange(other.handler_, nullptr);
        return *this;
    }

    explicit operator bool() const { return static_cast<bool>(handler_); }

    // Delivers the value once; later calls do nothing.
    void operator()(Value value) {
        if (!handler_) {
            return;
        }
        auto handler = std::move(handler_);
        handler_ = nullptr;
        auto work = std::move(work_);
        asio::post(work, [handler = std::move(handler), value = std::move(value)]() mutable {
            handler(std::move(value));
        });
    }

  private:
    asio::any_io_executor work_;
    std::move_only_function<void(Value)> handler_;
};

}  // namespace tavrik_sign_core::runtime
