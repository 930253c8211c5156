#pragma once

// Where the sign command gets the token PIN from: one line of standard input
// with `--pin-stdin`, otherwise an environment variable. Every buffer that
// held the PIN on the way is wiped before it is released.

#include <expected>
#include <string_view>

#include "cli/general_error.hpp"
#include "core/pkcs11/secret_pin.hpp"

namespace tavrik_sign {

std::expected<tavrik_sign_core::pkcs11::SecretPin, GeneralError> read_pin(std::string_view pin_env,
                                                                          bool pin_stdin);

// The PIN within a line as read from standard input: without its final line
// feed and, only when there was one, a carriage return right before it.
// Everything else, spaces and a lone carriage return included, is the PIN's.
std::string_view pin_from_line(std::string_view line);

}  // namespace tavrik_sign
