#pragma once

// The pool that runs token work and other calls that block their thread. It
// starts a thread whenever a job would otherwise wait and the limit allows,
// and keeps its threads until it is stopped.

#include <asio/execution_context.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrik_sign_core::runtime {

class BlockingPool : public asio::execution_context::service {
  public:
    using key_type = BlockingPool;
    static asio::execution_context::id id;

    static constexpr std::size_t kDefaultMaxThreads = 512;

    // A job owns everything it needs; one that is never run is destroyed by
    // whichever thread drops it, and its destructor reports that.
    using Job = std::move_only_function<void()>;

    explicit BlockingPool(asio::execution_context& context,
                          std::size_t max_threads = kDefaultMaxThreads);
    ~BlockingPool() override;

    std::uint64_t next_task_id() { return next_task_id_.fetch_add(1); }

    // Queues the job. After `stop_and_join`, or when no thread can be started
    // to run it, the job is dropped right away.
    void submit(Job job);

    // Drops every queued job, then waits for the running ones to return.
    // Must not be called from a pool thread. Idempotent.
    void stop_and_join();

    std::size_t thread_count() const;

  private:
    void shutdown() override { stop_and_join(); }
    void run_jobs();

    const std::size_t max_threads_;
    std::atomic<std::uint64_t> next_task_id_{1};
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace tavrik_sign_core::runtime
