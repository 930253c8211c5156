#include "core/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/runtime/spawn_blocking.hpp"

namespace tavrik_sign_core::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunsTheCoroutineOnTheCallingThreadAndBlockingWorkElsewhere) {
    Runtime runtime(RuntimeOptions{.worker_threads = 2});
    const auto main_thread = std::this_thread::get_id();
    struct Seen {
        std::thread::id coroutine, task, after_await;
        int value = 0;
    };
    Seen seen = runtime.block_on([&]() -> asio::awaitable<Seen> {
        Seen s;
        s.coroutine = std::this_thread::get_id();
        auto result = co_await spawn_blocking([&s] {
            s.task = std::this_thread::get_id();
            return 42;
        });
        s.after_await = std::this_thread::get_id();
        s.value = result.value();
        co_return s;
    }());
    EXPECT_EQ(seen.coroutine, main_thread);
    EXPECT_NE(seen.task, main_thread);
    EXPECT_EQ(seen.after_await, main_thread);
    EXPECT_EQ(seen.value, 42);
}

TEST(Runtime, FailedTasksComeBackAsOneLineDescriptions) {
    Runtime runtime;
    auto outcomes = runtime.block_on([]() -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> lines;
        auto with_message = co_await spawn_blocking(
            []() -> int { throw std::runtime_error("token \"A\"\nsumiu"); });
        lines.push_back(with_message.error().description());
        auto without_message = co_await spawn_blocking([] { throw 7; });
        lines.push_back(without_message.error().description());
        auto fine = co_await spawn_blocking([] {});
        lines.push_back(fine.has_value() ? "ok" : fine.error().description());
        co_return lines;
    }());
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_EQ(outcomes[0], "task 1 failed with message \"token \\\"A\\\"\\nsumiu\"");
    EXPECT_EQ(outcomes[1], "task 2 failed");
    EXPECT_EQ(outcomes[2], "ok");
    EXPECT_EQ((TaskFailure{9, true, std::nullopt}.description()), "task 9 was cancelled");
}

TEST(Runtime, ExceptionEscapingTheCommandIsRethrownAfterShutdown) {
    Runtime runtime;
    EXPECT_THROW(runtime.block_on([]() -> asio::awaitable<int> {
        throw std::logic_error("fault");
        co_return 0;
    }()),
                 std::logic_error);
}

TEST(Runtime, ShutdownDropsWhatTheCommandLeftPending) {
    Runtime runtime;
    bool timer_fired = false;
    runtime.block_on([&]() -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        // A detached piece of work that would outlive the command.
        asio::co_spawn(
            executor,
            [&]() -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
                co_await timer.async_wait(asio::use_awaitable);
                timer_fired = true;
            },
            asio::detached);
        co_return;
    }());
    EXPECT_FALSE(timer_fired);
}

// The signals that a terminal's job control and ending send the process.
constexpr int kTerminalSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,
                                    SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};

// Thread id to the signals it blocks, a bit for each, as the system shows
// them.
using BlockedSignals = std::map<std::string, unsigned long long>;

// Every thread of this process but the first.
BlockedSignals blocked_in_other_threads() {
    BlockedSignals blocked;
    const std::string first = std::to_string(::getpid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string id = task.path().filename().string();
        if (id == first)
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("SigBlk:"))
                blocked[id] = std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return blocked;
}

// Those signals go to the main thread alone, whose handlers put the
// terminal back: no thread of the runtime takes one, nor any thread those
// threads start, and the thread that built the runtime keeps its own mask.
TEST(Runtime, OnlyTheCallingThreadTakesTheTerminalsSignals) {
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
    Runtime runtime(RuntimeOptions{.worker_threads = 2});
    // Seen from a pool thread, with the lanes and a thread that it starts
    // alive at the same time.
    const auto blocked = runtime.block_on([]() -> asio::awaitable<BlockedSignals> {
        auto seen = co_await spawn_blocking([] {
            BlockedSignals found;
            std::thread([&found] { found = blocked_in_other_threads(); }).join();
            return found;
        });
        co_return seen.value();
    }());
    // The two lanes, the pool's thread and the one it started.
    EXPECT_GE(blocked.size(), 4u);
    unsigned long long terminal_signals = 0;
    for (int signal_number : kTerminalSignals) terminal_signals |= 1ull << (signal_number - 1);
    for (const auto& [thread, mask] : blocked)
        EXPECT_EQ(mask & terminal_signals, terminal_signals) << "thread " << thread;
    sigset_t after;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        EXPECT_EQ(::sigismember(&after, signal_number), ::sigismember(&before, signal_number))
            << signal_number;
}

TEST(Runtime, WorkerCountComesFromOptionsThenEnvironment) {
    EXPECT_EQ(resolve_worker_threads(RuntimeOptions{.worker_threads = 3}), 3u);
    ::setenv("TAVRIK_WORKER_THREADS", "5", 1);
    EXPECT_EQ(resolve_worker_threads(RuntimeOptions{}), 5u);
    ::setenv("TAVRIK_WORKER_THREADS", "lots", 1);
    const auto fallback = resolve_worker_threads(RuntimeOptions{});
    ::unsetenv("TAVRIK_WORKER_THREADS");
    EXPECT_EQ(fallback, resolve_worker_threads(RuntimeOptions{}));
    EXPECT_GE(fallback, 1u);

    auto built = Runtime::create(RuntimeOptions{.worker_threads = 2});
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ((*built)->worker_threads(), 2u);
}

}  // namespace
}  // namespace tavrik_sign_core::runtime
