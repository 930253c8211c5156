#pragma once

// The replies a test scripts for the fake signing service, and the requests
// the service records for the test to read.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrik_fake_service {

// The four endpoints under a request URL.
enum class Endpoint { Request, Certificate, Signature, Cancel };

std::string_view endpoint_name(Endpoint endpoint);  // "request", "certificate", ...
std::optional<Endpoint> endpoint_from_name(std::string_view name);

struct Reply {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};
    // Held back this long before the reply goes out (cut short when the
    // service stops).
    int delay_ms = 0;
    // Send the head, then close the connection before the body is complete.
    bool close = false;
    // Close the connection once the request has arrived, answering nothing.
    bool drop = false;
    // In place of `body`: this many bytes of filler, made while they are sent.
    std::size_t filler_bytes = 0;
};

// Per endpoint, the replies in the order they are given; once an endpoint's
// list is used up, the service answers it as the normal service would.
using Script = std::map<Endpoint, std::vector<Reply>>;

// Reads a script from JSON: an object whose keys are endpoint names and whose
// values are lists of replies {"status", "body", "headers", "delay_ms",
// "close", "drop", "filler_bytes"}; a "body" that is not a string is sent as
// its compact JSON.
// Throws std::runtime_error on a malformed script.
Script parse_script(std::string_view json);

struct RecordedRequest {
    std::string method;
    // The request target as sent, escapes kept.
    std::string path;
    std::string version;  // "HTTP/1.1"
    // Names as the client wrote them, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Set for a signature checked by the normal service.
    std::optional<bool> signature_verified;

    // The value of the first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

// Header names compare without regard to case.
bool equal_ignoring_case(std::string_view a, std::string_view b);

std::string requests_to_json(const std::vector<RecordedRequest>& requests);

}  // namespace tavrik_fake_service
