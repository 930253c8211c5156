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
struct InvalidLaunchUrl { std::string text; };
struct OriginNotAllowed { std::string text; };
struct InvalidCertificate { std::string text; };
struct ModuleNotFound { std::string text; };
struct ModuleLoad { std::string path; std::string detail; };
struct NoToken {};
struct CertificateNotFound { std::string text; };
struct NoPrivateKey {};
struct PinIncorrect { bool final_try = false; };
struct PinLocked {};
struct TokenRemoved {};
struct Pkcs11 { std::string function; std::string detail; };
struct Server { std::uint16_t status = 0; std::string reason; std::string message; };
struct AgentOutdated { std::string current; std::string required; };
struct Network { std::string text; };
struct InvalidResponse { std::string text; };
struct Config { std::string text; };
struct Cancelled {};
struct InvalidState { std::string text; };
}  // namespace err

// The alternatives are in the declared order of the kinds; the index is the
// kind's place in the code table.
using AgentErrorKind =
    std::variant<err::InvalidLaunchUrl, err::OriginNotAllowed, err::InvalidCertificate,
                 err::ModuleNotFound, err::ModuleLoad, err::NoToken, err::CertificateNotFound,
                 err::NoPrivateKey, err::PinIncorrect, err::PinLocked, err::TokenRemoved,
                 err::Pkcs11, err::Server, err::AgentOutdated, err::Network,
                 err::InvalidResponse, err::Config, err::Cancelled, err::InvalidState>;

class AgentError {
public:
    template <class Kind>
        requires std::is_constructible_v<AgentErrorKind, Kind&&>
    AgentError(Kind&& kind) : kind_(std::forward<Kind>(kind)) {}  // NOLINT: any kind converts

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

// A failed PKCS#11 call before it becomes an AgentError: either a return value
// from a named function ("C_Login"), or a failure of the calling code itself.
enum class CallingFailure {
    NullFunction,         // a function pointer missing from the function list
    MissingSymbol,        // an entry point missing from the library; text = symbol
    FeatureNotSupported,  // a facility the module's interface does not offer
    IntegerConversion,    // text = the conversion error's own text
    SliceToArray,         // text = the conversion error's own text
    ParseInteger,         // text = the conversion error's own text
    InvalidUtf8,          // text = the conversion error's own text
    InteriorNul,          // text = the conversion error's own text
    UnexpectedOption,
    PinNotSet,
};

struct Pkcs11Failure {
    // Set for a return value; empty for a calling-code failure.
    std::string function;
    std::uint64_t rv = 0;
    bool is_return_value = true;
    CallingFailure cause = CallingFailure::NullFunction;
    std::string text;

    static Pkcs11Failure returned(std::string_view function, std::uint64_t rv) {
        return Pkcs11Failure{std::string(function), rv, true, CallingFailure::NullFunction, {}};
    }
    static Pkcs11Failure calling(std::string_view function, CallingFailure cause,
                                 std::string text = {}) {
        return Pkcs11Failure{std::string(function), 0, false, cause, std::move(text)};
    }
};

// How a failed PKCS#11 call is shown to the user.
AgentError map_pkcs11_error(Pkcs11Failure failure);

// The detail text of a PKCS#11 return value: the standard's description, the
// vendor-defined form or the unknown form.
std::string pkcs11_rv_detail(std::uint64_t rv);
// The detail text of a failure of the calling code itself.
std::string calling_failure_detail(CallingFailure cause, std::string_view text);

}  // namespace tavrik_sign_core
