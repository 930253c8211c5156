#include "cli/pin_input.hpp"

#include <fmt/format.h>

#include "core/platform/console.hpp"
#include "core/platform/env.hpp"
#include "core/platform/secrets.hpp"
#include "core/platform/terminal.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign {

namespace {

namespace platform = tavrik_sign_core::platform;
using tavrik_sign_core::pkcs11::SecretPin;

using PinResult = std::expected<SecretPin, GeneralError>;

PinResult pin_from_env(std::string_view name) {
    // Read in place and copied once, straight into the wiped PIN.
    auto value = platform::env_bytes(name);
    if (!value || value->empty() || !tavrik_sign_core::util::is_valid_utf8(*value)) {
        if (value)
            platform::erase_env(name);
        return std::unexpected(
            GeneralError(fmt::format("PIN não informado: defina {} ou use --pin-stdin", name)));
    }
    SecretPin pin(*value);
    // Once read, the value is left nowhere else in the process, where other
    // processes or a child started later could find it.
    platform::erase_env(name);
    return pin;
}

GeneralError stdin_failure(std::string text) {
    return GeneralError::from_platform(std::move(text)).context("lendo o PIN da entrada padrão");
}

PinResult pin_from_stdin() {
    platform::SecretBuffer line;
    {
        // Echo goes off before the prompt shows, so that nothing typed in
        // answer to it can appear on the screen.
        platform::StdinEchoOff hidden;
        if (platform::stdin_is_terminal())
            platform::write_stderr("PIN do token: ");
        if (auto read = platform::read_stdin_line(line); !read)
            return std::unexpected(stdin_failure(std::move(read.error().text)));
    }
    if (!tavrik_sign_core::util::is_valid_utf8(line.view()))
        return std::unexpected(stdin_failure("stream did not contain valid UTF-8"));
    const std::string_view pin = pin_from_line(line.view());
    if (pin.empty())
        return std::unexpected(GeneralError("PIN vazio na entrada padrão"));
    return SecretPin(pin);
}

}  // namespace

std::string_view pin_from_line(std::string_view line) {
    if (line.ends_with('\n')) {
        line.remove_suffix(1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    return line;
}

PinResult read_pin(std::string_view pin_env, bool pin_stdin) {
    return pin_stdin ? pin_from_stdin() : pin_from_env(pin_env);
}

}  // namespace tavrik_sign
