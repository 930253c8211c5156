#pragma once

// Runs a blocking call on the runtime's blocking pool and awaits its result
// without holding up the awaiting thread.

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <type_traits>
#include <utility>

#include "core/runtime/blocking_pool.hpp"
#include "core/runtime/completion.hpp"
#include "core/runtime/task_failure.hpp"

namespace tavrik_sign_core::runtime {

namespace detail {

template <class R, class F>
TaskResult<R> run_task(F& call, std::uint64_t task_id) {
    try {
        if constexpr (std::is_void_v<R>) {
            call();
            return {};
        } else {
            return call();
        }
    } catch (const std::exception& failure) {
        return std::unexpected(TaskFailure{task_id, false, failure.what()});
    } catch (...) {
        return std::unexpected(TaskFailure{task_id, false, std::nullopt});
    }
}

// Delivers the task's outcome exactly once: the result when it ran, a
// cancellation when the job is destroyed without having run.
template <class R>
class TaskCompletion {
  public:
    TaskCompletion(std::uint64_t task_id, Completion<TaskResult<R>> deliver)
        : task_id_(task_id), deliver_(std::move(deliver)) {}
    TaskCompletion(TaskCompletion&&) noexcept = default;
    TaskCompletion& operator=(TaskCompletion&&) = delete;
    ~TaskCompletion() { deliver_(std::unexpected(TaskFailure{task_id_, true, std::nullopt})); }

    std::uint64_t task_id() const { return task_id_; }
    void finish(TaskResult<R> result) { deliver_(std::move(result)); }

  private:
    std::uint64_t task_id_;
    Completion<TaskResult<R>> deliver_;
};

}  // namespace detail

// The pool of the context that runs the awaiting coroutine.
inline BlockingPool& blocking_pool_of(const asio::any_io_executor& executor) {
    return asio::use_service<BlockingPool>(asio::query(executor, asio::execution::context));
}

// Runs `call` on the blocking pool. The call's own value comes back as the
// result; an exception it throws, or the task being dropped, comes back as a
// TaskFailure. `call` and everything it owns are destroyed on the pool thread
// once it returns.
template <class F>
asio::awaitable<TaskResult<std::invoke_result_t<F&>>> spawn_blocking(F call) {
    using R = std::invoke_result_t<F&>;
    auto executor = co_await asio::this_coro::executor;
    BlockingPool& pool = blocking_pool_of(executor);
    auto initiate = [&pool, call = std::move(call)](auto handler) mutable {
        detail::TaskCompletion<R> done(pool.next_task_id(),
                                       Completion<TaskResult<R>>(std::move(handler)));
        pool.submit([call = std::move(call), done = std::move(done)]() mutable {
            done.finish(detail::run_task<R>(call, done.task_id()));
        });
    };
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(TaskResult<R>)>(
        std::move(initiate), asio::use_awaitable);
}

}  // namespace tavrik_sign_core::runtime
