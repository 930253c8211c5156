/*
 * Runs blocking jobs on a set of worker threads that grows on demand and is held as an asio
 * service. submit queues a job, and starts a thread when the queued jobs outnumber the idle
 * workers and the cap allows one more. Workers count themselves idle while they wait on the
 * condition variable. stop_and_join, which the destructor also runs, sets stopping_, drops the
 * queued jobs outside the lock and joins every thread.
 */
#include "core/runtime/blocking_pool.hpp"

#include <system_error>
#include <utility>

#include "core/platform/terminal.hpp"

namespace tavrik_sign_core::runtime {

asio::execution_context::id BlockingPool::id;

BlockingPool::BlockingPool(asio::execution_context& context, std::size_t max_threads)
    : asio::execution_context::service(context), max_threads_(max_threads == 0 ? 1 : max_threads) {}

BlockingPool::~BlockingPool() {
    stop_and_join();
}

void BlockingPool::submit(Job job) {
    std::unique_lock lock(mutex_);
    if (stopping_) {
        lock.unlock();
        job = nullptr;  // dropped: its destructor reports the cancellation
        return;
    }
    queue_.push_back(std::move(job));
    // For example, with two jobs queued and one idle worker, a second thread is started if fewer
    // than max_threads_ exist.
    if (queue_.size() > idle_ && threads_.size() < max_threads_) {
        try {
            // The terminal's signals are left to the main thread; threads
            // that token modules start from a job inherit the block.
            platform::TerminalSignalsBlocked only_main_takes_them;
            threads_.emplace_back([this] { run_jobs(); });
        } catch (const std::system_error&) {
            // If a thread cannot start but others already exist, the job stays queued for them.
            if (threads_.empty()) {
                // Nobody will ever run it.
                Job orphan = std::move(queue_.back());
                queue_.pop_back();
                lock.unlock();
                return;  // `orphan` is dropped here
            }
        }
    }
    lock.unlock();
    wake_.notify_one();
}

void BlockingPool::run_jobs() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        // idle_ counts the workers inside this wait, and submit compares it with the queue length.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        // On stop, a worker returns even if jobs remain, and stop_and_join drops those jobs.
        if (stopping_) {
            return;
        }
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        // The job is destroyed before the lock is taken again, so its destructor never runs under
        // the mutex.
        job = nullptr;
        lock.lock();
    }
}

void BlockingPool::stop_and_join() {
    std::deque<Job> dropped;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
        threads.swap(threads_);
    }
    wake_.notify_all();
    // Dropped jobs are destroyed after the lock is released and before the threads are joined.
    dropped.clear();
    for (auto& thread : threads) {
        thread.join();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

}  // namespace tavrik_sign_core::runtime
