#include "tools/fake_service/refusing_proxy.hpp"

#include <httplib.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tavrik_fake_service {

class RefusingProxy::Impl {
  public:
    explicit Impl(int status) {
        server_.set_pre_routing_handler(
            [this, status](const httplib::Request& request, httplib::Response& response) {
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(request.method + " " + request.target);
                }
                response.status = status;
                if (status == 407)
                    response.set_header("Proxy-Authenticate", "Basic realm=\"proxy\"");
                // Returning Handled skips routing, so every method and path gets the status
                // without any route being registered.
                return httplib::Server::HandlerResponse::Handled;
            });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0)
            throw std::runtime_error("the refusing proxy cannot bind its port");
        listener_ = std::thread([this] { server_.listen_after_bind(); });
        for (int waited_ms = 0; !server_.is_running() && waited_ms < 5000; ++waited_ms) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~Impl() {
        server_.stop();
        // Always joinable here: when binding fails, the constructor throws before starting the
        // thread, and no destructor runs.
        listener_.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    httplib::Server server_;
    int port_ = -1;
    std::thread listener_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

RefusingProxy::RefusingProxy(int status) : impl_(std::make_unique<Impl>(status)) {}
RefusingProxy::~RefusingProxy() = default;

std::string RefusingProxy::url() const {
    return impl_->url();
}
std::vector<std::string> RefusingProxy::requests() const {
    return impl_->requests();
}

}  // namespace tavrik_fake_service
