#pragma once

// A signing service on a loopback port chosen at start, over plain HTTP or
// HTTPS. It answers the four endpoints under any request URL from a script of
// replies, falls back to the normal service once the script of an endpoint is
// used up, and records every request it receives.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/fake_service/script.hpp"

namespace tavrik_fake_service {

struct TlsFiles {
    std::string certificate_pem_file;
    std::string private_key_pem_file;
};

struct ServiceOptions {
    Script script;
    std::optional<TlsFiles> tls;
    // "127.0.0.1" or "::1"; the service never listens anywhere else.
    std::string host = "127.0.0.1";
    // 0: any free port.
    int port = 0;
    // Replies leave at once rather than wait on Nagle's algorithm; off only
    // to measure what that wait costs.
    bool tcp_nodelay = true;
    // Told one line per notable event (a signature checked, a cancel).
    std::function<void(const std::string&)> note;
    // Told after every request, with all requests so far.
    std::function<void(const std::vector<RecordedRequest>&)> recorded;
};

class FakeService {
  public:
    // Throws std::runtime_error when the port cannot be bound or the TLS
    // files cannot be used.
    explicit FakeService(ServiceOptions options);
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    int port() const;
    // "http://127.0.0.1:PORT" or "https://...": what a launch URL names.
    std::string origin() const;
    // The same origin with the host written "localhost".
    std::string localhost_origin() const;

    void add_reply(Endpoint endpoint, Reply reply);
    std::vector<RecordedRequest> requests() const;
    // True once a signature or a cancel has been answered.
    bool finished() const;

    // Ends delays early, closes the port and waits for the serving threads.
    void stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik_fake_service
