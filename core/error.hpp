#pragma once

// The one error type of the agent library. Each kind has a fixed place in the
// declared order, a stable snake_case code and a Portuguese message.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrik_sign_core {

namespace err {
struct InvalidLaunchUrl {
    std::string text;
};
struct OriginNotAllowed {
    std::string text;
};
struct InvalidCertificate {
    std::string text;
};
struct ModuleNotFound {
    std::string text;
};
struct ModuleLoad {
    std::string path;
    std::string detail;
};
struct NoToken {};
struct CertificateNotFound {
    std::string text;
};
struct NoPrivateKey {};
struct PinIncorrect {
    bool final_try = false;
};
struct PinLocked {};
struct TokenRemoved {};
struct Pkcs11 {
    std::string function;
    std::string detail;
};
struct Server {
    std::uint16_t status = 0;
    std::string reason;
    std::string message;
};
struct AgentOutdated {
    std::string current;
    std::string required;
};
struct Network {
    std::string text;
};
struct InvalidResponse {
    std::string text;
};
struct Config {
    std::string text;
};
struct Cancelled {};
struct InvalidState {
    std::string text;
};
}  // namespace err

// The alternatives are in the declared order of the kinds; the index is the
// kind's place in the code table.
using AgentErrorKind =
    std::variant<err::InvalidLaunchUrl, err::OriginNotAllowed, err::InvalidCertificate,
                 err::ModuleNotFound, err::ModuleLoad, err::NoToken, err::CertificateNotFound,
                 err::NoPrivateKey, err::PinIncorrect, err::PinLocked, err::TokenRemoved,
                 err::Pkcs11, err::Server, err::AgentOutdated, err::Network, err::InvalidResponse,
                 err::Config, err::Cancelled, err::InvalidState>;

class AgentError {
  public:
    template <class Kind>
    requires std::is_constructible_v<AgentErrorKind, Kind&&> AgentError(Kind&& kind)
        : kind_(std::forward<Kind>(kind)) {}  // NOLINT: any kind converts

    const AgentErrorKind& kind() const { return kind_; }
    std::size_t index() const { return kind_.index(); }

    template <class Kind>
    bool is() const {
        return std::holds_alternative<Kind>(kind_);
    }
    template <class Kind>
    const Kind* get() const {
        return std::get_if<Kind>(&kind_);
    }

  private:
    AgentErrorKind kind_;
};

// The error's human text, as every report and log shows it.
std::string fmt_agent_error(const AgentError& error);
// The static snake_case code of the error's kind.
std::string_view agent_error_code(const AgentError& error);

template <class T>
using Result = std::expected<T, AgentError>;

inline std::unexpected<AgentError> fail(AgentError error) {
    return std::unexpected<AgentError>(std::move(error));
}

}  // namespace tavrik_sign_core
