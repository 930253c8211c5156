#pragma once

// The launch URL the web application hands the browser:
// tavrik-sign://sign?origin=…&request=…

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/url/url.hpp"

namespace tavrik_sign_core::protocol {

struct LaunchRequest {
    // The `origin` parameter in normal form, parsed again; for http and https
    // its href is the normal form followed by "/".
    url::Url origin;
    // The request token: 1 to 2048 bytes of [0-9A-Za-z-.=_], neither "." nor "..".
    std::string request;
};

// Every failure is InvalidLaunchUrl.
Result<LaunchRequest> parse_launch_url(std::string_view text);

// True for any byte that may not appear in a request token.
bool is_invalid_token_byte(unsigned char byte);

}  // namespace tavrik_sign_core::protocol
