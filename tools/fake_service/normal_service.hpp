#pragma once

// The signing service as the demo needs it: it hands out one request, asks
// for a signature over fresh random bytes once it has the signer's
// certificate, and checks the signature it gets back against that
// certificate.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavrik_fake_service {

struct ServiceReply {
    int status = 200;
    std::string body;
};

class NormalService {
  public:
    ServiceReply request(std::string_view token);
    ServiceReply certificate(std::string_view body);
    // `verified` is set when a signature could be checked at all.
    ServiceReply signature(std::string_view body, std::optional<bool>& verified);
    ServiceReply cancel(std::string_view body);

  private:
    std::mutex mutex_;
    std::string certificate_pem_;
    std::string signer_name_;
    std::string bytes_to_sign_;
};

}  // namespace tavrik_fake_service
