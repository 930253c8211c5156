/*
 * Runs HTTP exchanges on lanes, each a thread owning one libcurl multi handle. A lane's thread
 * loops: it adopts exchanges handed in, lets libcurl perform, hands finished transfers back
 * through their completions, then polls. The mutex guards only the incoming list and the stopping
 * flag. add and stop_and_join call multi_wakeup so the poll returns at once.
 */
#include "core/runtime/http_transport.hpp"

#include <asio/execution/context.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>

#include "core/platform/terminal.hpp"
#include "core/runtime/curl_api.hpp"

#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tavrik_sign_core::runtime {

namespace {

// How long a lane sleeps in the poll when nothing wakes it; only bounds how
// late it notices libcurl's own timers, which the poll already honours.
constexpr int kIdlePollMs = 1000;

}  // namespace

asio::execution_context::id HttpTransport::id;

class HttpTransport::Lane {
  public:
    Lane() : multi_(curl().multi_init()) {
        if (multi_ == nullptr) {
            throw std::runtime_error("libcurl could not create a multi handle");
        }
        // A constructor that throws runs no destructor, so the multi handle is freed here when the
        // thread cannot start.
        try {
            // The terminal's signals are left to the main thread; libcurl's
            // resolver threads, started from the lane, inherit the block.
            platform::TerminalSignalsBlocked only_main_takes_them;
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            curl().multi_cleanup(multi_);
            throw;
        }
    }

    ~Lane() {
        // Joining first ensures the thread no longer touches active_ or multi_. Exchanges still
        // held are then destroyed without ever being delivered.
        stop_and_join();
        for (auto& [easy, exchange] : active_) {
            curl().multi_remove_handle(multi_, easy);
        }
        active_.clear();
        incoming_.clear();
        curl().multi_cleanup(multi_);
    }

    void add(std::unique_ptr<Transfer> transfer, Completion<std::unique_ptr<Transfer>> done) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;  // dropped with its handler
            }
            incoming_.push_back(Exchange{std::move(transfer), std::move(done)});
        }
        // Without this wakeup a new exchange could wait up to kIdlePollMs in the poll before being
        // adopted.
        curl().multi_wakeup(multi_);
    }

    void stop_and_join() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        curl().multi_wakeup(multi_);
        // A second call finds the thread already joined and skips the join.
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    struct Exchange {
        std::unique_ptr<Transfer> transfer;
        Completion<std::unique_ptr<Transfer>> done;
    };

    // Takes the exchanges handed in since the last turn; false once stopping.
    bool adopt_incoming() {
        std::vector<Exchange> arrived;
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return false;
            }
            arrived.swap(incoming_);
        }
        for (auto& exchange : arrived) {
            CURL* easy = exchange.transfer->easy();
            // A handle libcurl refuses is finished at once with CURLE_FAILED_INIT, so its waiter
            // still gets the transfer back.
            if (curl().multi_add_handle(multi_, easy) != CURLM_OK) {
                exchange.transfer->set_result(CURLE_FAILED_INIT);
                exchange.done(std::move(exchange.transfer));
                continue;
            }
            active_.emplace(easy, std::move(exchange));
        }
        return true;
    }

    void finish_done_transfers() {
        int queued = 0;
        while (CURLMsg* message = curl().multi_info_read(multi_, &queued)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            auto found = active_.find(message->easy_handle);
            // Messages for handles this lane does not hold are skipped.
            if (found == active_.end()) {
                continue;
            }
            // The handle leaves the multi handle before its transfer is handed back, so the
            // receiver may destroy it.
            curl().multi_remove_handle(multi_, message->easy_handle);
            Exchange exchange = std::move(found->second);
            active_.erase(found);
            exchange.transfer->set_result(message->data.result);
            exchange.done(std::move(exchange.transfer));
        }
    }

    void run() {
        // The loop ends only when adopt_incoming sees stopping_.
        while (adopt_incoming()) {
            int running = 0;
            curl().multi_perform(multi_, &running);
            finish_done_transfers();
            curl().multi_poll(multi_, nullptr, 0, kIdlePollMs, nullptr);
        }
    }

    CURLM* multi_;
    std::mutex mutex_;
    std::vector<Exchange> incoming_;
    bool stopping_ = false;
    // Touched only by the lane's thread while it runs.
    std::unordered_map<CURL*, Exchange> active_;
    std::thread thread_;
};

HttpTransport::HttpTransport(asio::execution_context& context, std::size_t lanes)
    : asio::execution_context::service(context) {
    // Zero is raised to one, so start never takes a modulo by zero.
    if (lanes == 0) {
        lanes = 1;
    }
    lanes_.reserve(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
        lanes_.push_back(std::make_unique<Lane>());
    }
}

HttpTransport::~HttpTransport() {
    stop_and_join();
}

void HttpTransport::stop_and_join() {
    for (auto& lane : lanes_) {
        lane->stop_and_join();
    }
    // With lanes_ empty, start drops later exchanges and a second call does nothing.
    lanes_.clear();
}

void HttpTransport::start(std::unique_ptr<Transfer> transfer, std::size_t lane,
                          Completion<std::unique_ptr<Transfer>> done) {
    if (lanes_.empty()) {
        return;  // stopped: the exchange is dropped with its handler
    }
    // With 4 lanes, lane 6 goes to lanes_[2]; a given number keeps its lane while the count is
    // unchanged.
    lanes_[lane % lanes_.size()]->add(std::move(transfer), std::move(done));
}

asio::awaitable<std::unique_ptr<Transfer>> perform(std::unique_ptr<Transfer> transfer,
                                                   std::size_t lane) {
    auto executor = co_await asio::this_coro::executor;
    auto& transport =
        asio::use_service<HttpTransport>(asio::query(executor, asio::execution::context));
    co_return co_await transport.async_perform(std::move(transfer), lane, asio::use_awaitable);
}

std::size_t next_lane() {
    static std::atomic<std::size_t> counter{0};
    return counter.fetch_add(1);
}

}  // namespace tavrik_sign_core::runtime
