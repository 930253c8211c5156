#pragma once

// A forward proxy on a loopback port that opens no tunnel: every CONNECT is
// answered with one refusing status, as a proxy that forbids the server or
// wants credentials would.

#include <memory>
#include <string>
#include <vector>

namespace tavrik_fake_service {

class RefusingProxy {
  public:
    // `status` such as 403 or 407 (which also asks for Basic credentials).
    // Throws std::runtime_error when no port can be bound.
    explicit RefusingProxy(int status);
    ~RefusingProxy();
    RefusingProxy(const RefusingProxy&) = delete;
    RefusingProxy& operator=(const RefusingProxy&) = delete;

    // "http://127.0.0.1:PORT", as a proxy variable names it.
    std::string url() const;
    // The request lines received, "CONNECT 127.0.0.1:443" and the like.
    std::vector<std::string> requests() const;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrik_fake_service
