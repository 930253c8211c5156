#pragma once

// A failed PKCS#11 call on its way to becoming an AgentError, and the detail
// texts that the error shows. The calling-failure texts are those of the
// conversion errors of the code that made the call, kept as they are.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace tavrik_sign_core::pkcs11 {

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
    ModuleFault,  // an answer the standard does not allow; text = what the module did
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

// How a failed PKCS#11 call is shown to the user. `final_try` is what an
// incorrect PIN says of the next one: that it locks the token.
AgentError map_pkcs11_error(Pkcs11Failure failure, bool final_try = false);

// A failed call described as the module layer words it, without the agent's
// mapping: "Function::GetSlotList: PKCS11 error: <description>" for a return
// value, the calling code's own text for anything else.
std::string describe_pkcs11_failure(const Pkcs11Failure& failure);

// The detail text of a PKCS#11 return value: the standard's description, the
// vendor-defined form or the unknown form.
std::string pkcs11_rv_detail(std::uint64_t rv);
// The detail text of a failure of the calling code itself.
std::string calling_failure_detail(CallingFailure cause, std::string_view text);

}  // namespace tavrik_sign_core::pkcs11
