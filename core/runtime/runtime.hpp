#pragma once

// The asynchronous runtime of the sign command. The command's coroutine runs
// on the calling (main) thread; HTTP exchanges run on worker threads that
// drive libcurl; blocking calls run on a pool that grows on demand.

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/runtime/blocking_pool.hpp"

namespace tavrik_sign_core::runtime {

struct RuntimeOptions {
    // Worker threads for HTTP exchanges; unset: the environment override
    // `TAVRIK_WORKER_THREADS` when it holds a positive number, else one per
    // logical processor.
    std::optional<std::size_t> worker_threads;
    std::size_t max_blocking_threads = BlockingPool::kDefaultMaxThreads;
};

// Why the runtime could not be built (a thread or libcurl resource refused).
struct RuntimeError {
    std::string text;
};

// The worker count that a runtime built with these options starts.
std::size_t resolve_worker_threads(const RuntimeOptions& options);

class Runtime {
  public:
    // Throws std::system_error or std::runtime_error; `create` reports the same as a value.
    explicit Runtime(RuntimeOptions options = {});
    static std::expected<std::unique_ptr<Runtime>, RuntimeError> create(
        RuntimeOptions options = {});
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }
    std::size_t worker_threads() const { return worker_threads_; }

    // Runs the coroutine on the calling thread until it completes, then shuts
    // the runtime down. An exception that escapes the coroutine is rethrown
    // here, after the shutdown.
    template <class T>
    T block_on(asio::awaitable<T> task) {
        std::optional<Stored<T>> outcome;
        std::exception_ptr failure;
        asio::co_spawn(context_, keep_outcome(std::move(task), outcome),
                       [this, &failure](std::exception_ptr escaped) {
                           failure = escaped;
                           context_.stop();  // whatever else is pending is dropped
                       });
        context_.restart();
        context_.run();
        shutdown();
        if (failure) {
            std::rethrow_exception(failure);
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*outcome);
        }
    }

    // Drops pending work and waits for every worker and pool thread to end.
    // Idempotent; also done by the destructor.
    void shutdown();

  private:
    template <class T>
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    template <class T>
    static asio::awaitable<void> keep_outcome(asio::awaitable<T> task,
                                              std::optional<Stored<T>>& outcome) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            outcome.emplace();
        } else {
            outcome.emplace(co_await std::move(task));
        }
    }

    asio::io_context context_;
    std::size_t worker_threads_ = 0;
};

}  // namespace tavrik_sign_core::runtime
