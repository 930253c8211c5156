/*
 * Builds the runtime: it resolves the worker count, then registers the blocking pool and the HTTP
 * transport as services of the io_context. Shutdown stops the context first, then joins the
 * transport's lanes and the pool's threads.
 */
#include "core/runtime/runtime.hpp"

#include <charconv>
#include <exception>
#include <thread>

#include "core/platform/env.hpp"
#include "core/runtime/http_transport.hpp"

namespace tavrik_sign_core::runtime {

namespace {

std::optional<std::size_t> worker_threads_from_env() {
    auto text = platform::env_text("TAVRIK_WORKER_THREADS");
    if (!text) {
        return std::nullopt;
    }
    std::size_t count = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), count);
    // Rejects trailing text such as "4x", and zero, so a malformed value falls back to the
    // processor count.
    if (error != std::errc{} || end != text->data() + text->size() || count == 0) {
        return std::nullopt;
    }
    return count;
}

}  // namespace

std::size_t resolve_worker_threads(const RuntimeOptions& options) {
    if (options.worker_threads && *options.worker_threads > 0) {
        return *options.worker_threads;
    }
    if (auto from_env = worker_threads_from_env()) {
        return *from_env;
    }
    // hardware_concurrency returns 0 when it cannot tell; one worker is used then.
    unsigned processors = std::thread::hardware_concurrency();
    return processors == 0 ? 1 : processors;
}

Runtime::Runtime(RuntimeOptions options) {
    worker_threads_ = resolve_worker_threads(options);
    asio::make_service<BlockingPool>(context_, options.max_blocking_threads);
    asio::make_service<HttpTransport>(context_, worker_threads_);
}

std::expected<std::unique_ptr<Runtime>, RuntimeError> Runtime::create(RuntimeOptions options) {
    try {
        // Any std::exception from the constructor comes back as a RuntimeError holding its what()
        // text.
        return std::make_unique<Runtime>(options);
    } catch (const std::exception& failure) {
        return std::unexpected(RuntimeError{failure.what()});
    }
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    // The context is stopped before the joins, so no handler it holds runs while the threads end.
    context_.stop();
    asio::use_service<HttpTransport>(context_).stop_and_join();
    asio::use_service<BlockingPool>(context_).stop_and_join();
}

}  // namespace tavrik_sign_core::runtime
