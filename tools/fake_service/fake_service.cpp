/*
 * Runs a cpp-httplib server, plain or TLS, on a loopback address, with one handler for every path
 * under GET, POST, PUT and DELETE. The handler records each request and maps its path to a token
 * and an endpoint. It then answers from that endpoint's next unused scripted reply or, once none
 * is left, from NormalService. A scripted reply can be delayed, drop the connection, stream a
 * large filler body, or announce a body and send only half of it. One mutex guards the script, the
 * use counts, the recorded requests and the stopped flag, and a condition variable lets stop() end
 * scripted delays early.
 */
#include "tools/fake_service/fake_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tools/fake_service/connection_drop.hpp"
#include "tools/fake_service/normal_service.hpp"

namespace tavrik_fake_service {

namespace {

constexpr std::string_view kRequestPathPrefix = "/api/signing-agent/requests/";

// A path with nothing after the token keeps the default Request endpoint.
struct Route {
    std::string token;
    Endpoint endpoint = Endpoint::Request;
};

// "<prefix><token>" or "<prefix><token>/<segment>" for the three segments.
std::optional<Route> route_of(std::string_view path) {
    if (!path.starts_with(kRequestPathPrefix)) {
        return std::nullopt;
    }
    path.remove_prefix(kRequestPathPrefix.size());
    // Without a slash, substr takes the whole rest: "<prefix>abc" is token "abc" for Request, and
    // "<prefix>abc/x" is token "abc" with segment "x" looked up.
    std::size_t slash = path.find('/');
    Route route{std::string(path.substr(0, slash))};
    if (route.token.empty()) {
        return std::nullopt;
    }
    if (slash == std::string_view::npos) {
        return route;
    }
    auto endpoint = endpoint_from_name(path.substr(slash + 1));
    // Unknown segments are refused, and so is a segment naming Request itself, which only the bare
    // token path reaches.
    if (!endpoint || *endpoint == Endpoint::Request) {
        return std::nullopt;
    }
    route.endpoint = *endpoint;
    return route;
}

bool is_transport_pseudo_header(const std::string& name) {
    // The server library files the peer's addresses among the headers.
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
           name == "LOCAL_PORT";
}

std::string authority(const std::string& host, int port) {
    // IPv6 literals contain ':' and need brackets in an origin: "::1" on port 8080 gives
    // "[::1]:8080".
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    return shown + ":" + std::to_string(port);
}

}  // namespace

class FakeService::Impl {
  public:
    explicit Impl(ServiceOptions options) : options_(std::move(options)) {
        // Only these two literals pass; a name such as "localhost" throws as well.
        if (options_.host != "127.0.0.1" && options_.host != "::1") {
            throw std::runtime_error("the fake service listens on loopback only");
        }
        // This is process-wide and set before any request can be served, so a reply written onto a
        // connection that drop_connection shut cannot end the process.
        ignore_broken_pipes();
        if (options_.tls) {
            server_ =
                std::make_unique<httplib::SSLServer>(options_.tls->certificate_pem_file.c_str(),
                                                     options_.tls->private_key_pem_file.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) {
            throw std::runtime_error("the TLS certificate or key cannot be used");
        }
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        // Without it a reply on a reused connection leaves in two segments, and
        // the second waits for the client's delayed acknowledgement (about 40 ms).
        // Linux hands the option on from the listening socket to accepted ones.
        server_->set_tcp_nodelay(options_.tcp_nodelay);
        // Every path under the four methods reaches serve(), which routes by itself, so unknown
        // paths are still recorded and answered with 404.
        server_->Get(".*", handler);
        server_->Post(".*", handler);
        server_->Put(".*", handler);
        server_->Delete(".*", handler);
        // Port 0 takes any free port; a fixed port that fails to bind leaves port_ at -1, which
        // the check below turns into an exception.
        if (options_.port == 0) {
            port_ = server_->bind_to_any_port(options_.host);
        } else if (server_->bind_to_port(options_.host, options_.port)) {
            port_ = options_.port;
        }
        if (port_ <= 0) {
            throw std::runtime_error("the fake service cannot bind its port");
        }
        listener_ = std::thread([this] { server_->listen_after_bind(); });
        // Stopping a server whose loop has not started yet would be lost.
        for (int waited_ms = 0; !server_->is_running() && waited_ms < 5000; ++waited_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~Impl() { stop(); }

    // Runs only once: the flag under the mutex makes any later call, such as the destructor's
    // after an explicit stop, return at once. Notifying before stopping the server releases
    // handlers parked in wait_delay, which then answer 503.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) {
                return;
            }
            stopped_ = true;
        }
        wake_.notify_all();
        server_->stop();
        if (listener_.joinable()) {
            listener_.join();
        }
    }

    int port() const { return port_; }
    std::string scheme() const { return options_.tls ? "https" : "http"; }
    std::string origin() const { return scheme() + "://" + authority(options_.host, port_); }
    std::string localhost_origin() const {
        return scheme() + "://localhost:" + std::to_string(port_);
    }

    // Takes the same mutex as next_scripted, so replies can be added while requests are being
    // served; an added reply goes after those still pending.
    void add_reply(Endpoint endpoint, Reply reply) {
        std::lock_guard lock(mutex_);
        options_.script[endpoint].push_back(std::move(reply));
    }

    std::vector<RecordedRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    bool finished() const { return finished_; }

  private:
    // Hands out each endpoint's replies in order, one per request, counting in used_; operator[]
    // creates an empty queue and a zero count for an endpoint seen for the first time. With two
    // scripted replies for an endpoint, its third request gets nullopt and goes to the normal
    // service.
    std::optional<Reply> next_scripted(Endpoint endpoint) {
        std::lock_guard lock(mutex_);
        auto& replies = options_.script[endpoint];
        std::size_t& used = used_[endpoint];
        if (used >= replies.size()) {
            return std::nullopt;
        }
        return replies[used++];
    }

    // Records every request before routing and returns its index, through which answer_normally
    // later attaches the signature verdict; entries are only appended, so the index stays valid.
    std::size_t record(const httplib::Request& request) {
        RecordedRequest entry{request.method, request.target, request.version, {},
                              request.body,   std::nullopt};
        for (const auto& [name, value] : request.headers) {
            if (!is_transport_pseudo_header(name)) {
                entry.headers.emplace_back(name, value);
            }
        }
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(entry));
        return requests_.size() - 1;
    }

    void publish_records() {
        if (!options_.recorded) {
            return;
        }
        // The snapshot is copied under the mutex, so the callback runs without holding it.
        std::vector<RecordedRequest> snapshot = requests();
        options_.recorded(snapshot);
    }

    void note(const std::string& line) {
        if (options_.note) {
            options_.note(line);
        }
    }

    // Waits out a scripted delay; false when the service stopped meanwhile.
    bool wait_delay(int delay_ms) {
        std::unique_lock lock(mutex_);
        // With a predicate, wait_for returns true when stopped_ is true, whether it was set before
        // or during the wait, so the result is negated.
        return !wake_.wait_for(lock, std::chrono::milliseconds(delay_ms),
                               [this] { return stopped_; });
    }

    ServiceReply answer_normally(Endpoint endpoint, const std::string& token,
                                 const httplib::Request& request, std::size_t index) {
        switch (endpoint) {
            case Endpoint::Request:
                return normal_.request(token);
            case Endpoint::Certificate:
                return normal_.certificate(request.body);
            case Endpoint::Signature: {
                std::optional<bool> verified;
                ServiceReply reply = normal_.signature(request.body, verified);
                // Empty when the body or the kept certificate was unusable; then no verdict is
                // stored or noted, yet the exchange still counts as finished.
                if (verified) {
                    {
                        std::lock_guard lock(mutex_);
                        requests_[index].signature_verified = verified;
                    }
                    note(*verified ? "signature verified against the received certificate"
                                   : "signature does NOT match the received certificate");
                }
                finished_ = true;
                return reply;
            }
            case Endpoint::Cancel:
                note("request cancelled: " + request.body);
                finished_ = true;
                return normal_.cancel(request.body);
        }
        // Reached only for an Endpoint value outside the four cases.
        return {500, {}};
    }

    // A body far larger than anything the service keeps in memory.
    static void send_filler(std::size_t bytes, const std::string& content_type,
                            httplib::Response& response) {
        // The provider ignores the offset and writes at most 64 KiB of 'x' per call; length is
        // what remains, so min() keeps the last write inside the announced size. The chunk is
        // built once and shared by every call.
        response.set_content_provider(
            bytes, content_type, [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                static const std::string chunk(64 * 1024, 'x');
                return sink.write(chunk.data(), std::min(length, chunk.size()));
            });
    }

    void send_scripted(const Reply& reply, httplib::Response& response) {
        response.status = reply.status;
        std::string content_type = "application/json";
        for (const auto& [name, value] : reply.headers) {
            // Content-Type is taken out of the headers because set_content and the content
            // providers take it as a separate argument; it defaults to JSON.
            if (equal_ignoring_case(name, "content-type")) {
                content_type = value;
            } else {
                response.set_header(name, value);
            }
        }
        // Filler takes precedence over both the body and close.
        if (reply.filler_bytes > 0) {
            send_filler(reply.filler_bytes, content_type, response);
            return;
        }
        if (!reply.close) {
            response.set_content(reply.body, content_type);
            return;
        }
        // Announce the whole body, deliver half of it, then drop the connection.
        std::string half = reply.body.substr(0, reply.body.size() / 2);
        // Content-Length is one more than the body, and the provider returns false after its only
        // write, so the library abandons the response early: a 10-byte body announces 11 bytes and
        // sends 5. The extra byte keeps even an empty body short of its announced length.
        response.set_content_provider(
            reply.body.size() + 1, content_type,
            [half](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                if (offset == 0 && !half.empty()) {
                    sink.write(half.data(), half.size());
                }
                return false;
            });
    }

    void serve(const httplib::Request& request, httplib::Response& response) {
        // Recorded first, so requests on unknown routes also appear in requests().
        std::size_t index = record(request);
        auto route = route_of(request.path);
        if (!route) {
            response.status = 404;
            response.set_content(R"({"error":"rota desconhecida"})", "application/json");
            publish_records();
            return;
        }
        const std::string& token = route->token;
        const Endpoint endpoint = route->endpoint;
        if (auto scripted = next_scripted(endpoint)) {
            // Published before any delay, so a watcher sees the request while it is held.
            publish_records();
            if (scripted->delay_ms > 0 && !wait_delay(scripted->delay_ms)) {
                // A stop during the delay answers 503 with no body.
                response.status = 503;
                return;
            }
            if (scripted->drop) {
                // Whatever the library writes next goes nowhere.
                drop_connection(request.local_port, request.remote_port);
                return;
            }
            send_scripted(*scripted, response);
            return;
        }
        // Publishing comes after the answer, so the snapshot holds the signature verdict stored at
        // index.
        ServiceReply reply = answer_normally(endpoint, token, request, index);
        publish_records();
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    }

    ServiceOptions options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread listener_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    // Set by handler threads and read by finished() without the mutex.
    std::atomic<bool> finished_{false};
    // For each endpoint, how many of its scripted replies have been handed out.
    std::map<Endpoint, std::size_t> used_;
    std::vector<RecordedRequest> requests_;
    NormalService normal_;
};

FakeService::FakeService(ServiceOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defaulted here, where Impl is complete; destroying Impl stops the server and joins its thread.
FakeService::~FakeService() = default;

int FakeService::port() const {
    return impl_->port();
}
std::string FakeService::origin() const {
    return impl_->origin();
}
std::string FakeService::localhost_origin() const {
    return impl_->localhost_origin();
}
void FakeService::add_reply(Endpoint endpoint, Reply reply) {
    impl_->add_reply(endpoint, std::move(reply));
}
std::vector<RecordedRequest> FakeService::requests() const {
    return impl_->requests();
}
bool FakeService::finished() const {
    return impl_->finished();
}
void FakeService::stop() {
    impl_->stop();
}

}  // namespace tavrik_fake_service
