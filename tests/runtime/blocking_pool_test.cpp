/*
 * Tests BlockingPool through spawn_blocking on a single io_context. The pool adds threads only up
 * to its limit, and stop_and_join cancels queued tasks while it waits for the running ones.
 * Blocking tasks meet at a Gate whose five-second deadline turns a missing thread into a false
 * result, not a hung test.
 */
#include "core/runtime/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/runtime/spawn_blocking.hpp"

namespace tavrik_sign_core::runtime {
namespace {

using namespace std::chrono_literals;

// A gate that blocking tasks wait at, with a deadline so that a broken pool
// fails the test instead of hanging it.
class Gate {
  public:
    // Counts the caller in and wakes the others, then waits until `count` callers have arrived or
    // the gate is opened. It returns false if five seconds pass first.
    bool wait_for_count(int count) {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, 5s, [&] { return arrived_ >= count || open_; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
    bool open_ = false;
};

TEST(BlockingPool, GrowsSoThatWaitingTasksRunSideBySide) {
    asio::io_context context;
    auto& pool = asio::make_service<BlockingPool>(context, 8);
    Gate gate;
    constexpr int kTasks = 6;
    int met = 0;
    for (int i = 0; i < kTasks; ++i) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                // Each task returns true only if all six have arrived, which needs six pool
                // threads blocked at the same time. A cancelled or failed task counts as false
                // through value_or.
                auto all_met = co_await spawn_blocking([&] { return gate.wait_for_count(kTasks); });
                met += all_met.value_or(false) ? 1 : 0;
            },
            asio::detached);
    }
    context.run();
    EXPECT_EQ(met, kTasks);  // only possible if all six ran at once
    // Expects exactly six threads, fewer than the limit of eight, for six tasks blocked at once.
    EXPECT_EQ(pool.thread_count(), std::size_t(kTasks));
}

TEST(BlockingPool, NeverExceedsItsLimit) {
    asio::io_context context;
    auto& pool = asio::make_service<BlockingPool>(context, 2);
    int done = 0;
    for (int i = 0; i < 5; ++i) {
        asio::co_spawn(
            context,
            [&]() -> asio::awaitable<void> {
                auto slept = co_await spawn_blocking([] { std::this_thread::sleep_for(20ms); });
                done += slept.has_value() ? 1 : 0;
            },
            asio::detached);
    }
    context.run();
    EXPECT_EQ(done, 5);
    // All five 20ms tasks finish under a limit of two, so the extra tasks must wait in the queue.
    EXPECT_LE(pool.thread_count(), 2u);
}

TEST(BlockingPool, StoppingCancelsQueuedTasksAndWaitsForRunningOnes) {
    asio::io_context context;
    auto& pool = asio::make_service<BlockingPool>(context, 1);
    Gate running_gate;
    std::promise<void> first_started;
    std::optional<std::string> first, second;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto r = co_await spawn_blocking([&] {
                first_started.set_value();
                // Waits for two arrivals that never come, so only open() or the deadline releases
                // it.
                running_gate.wait_for_count(2);  // held until the test opens it
                return std::string("finished");
            });
            first = r ? *r : r.error().description();
        },
        asio::detached);
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            // Queued behind the first: the pool has one thread.
            auto r = co_await spawn_blocking([] { return std::string("ran"); });
            second = r ? *r : r.error().description();
            running_gate.open();
        },
        asio::detached);
    // poll runs the ready handlers without blocking, so both coroutines submit their tasks and the
    // second waits in the queue.
    context.poll();  // both tasks submitted
    ASSERT_EQ(first_started.get_future().wait_for(5s), std::future_status::ready);
    // stop_and_join waits for the running task. That task ends only when the second coroutine
    // opens the gate, and that coroutine runs inside context.run on this thread, so the stop must
    // be called from another thread.
    std::thread stopper([&] { pool.stop_and_join(); });
    context.run();  // delivers the cancellation, which opens the gate
    stopper.join();
    EXPECT_EQ(second, "task 2 was cancelled");
    EXPECT_EQ(first, "finished");
}

TEST(BlockingPool, ATaskSubmittedAfterStopIsCancelled) {
    asio::io_context context;
    // The pool is stopped before anything is submitted, so the first task is cancelled without
    // running.
    asio::make_service<BlockingPool>(context).stop_and_join();
    std::optional<std::string> outcome;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            auto r = co_await spawn_blocking([] { return 1; });
            outcome = r ? "ran" : r.error().description();
        },
        asio::detached);
    context.run();
    EXPECT_EQ(outcome, "task 1 was cancelled");
}

}  // namespace
}  // namespace tavrik_sign_core::runtime
