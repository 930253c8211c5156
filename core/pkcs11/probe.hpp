#pragma once

// The diagnostic walk behind `doctor`: what every initialised token of every
// module the provider tries says about itself, without logging in, reading a
// certificate's contents, writing to a token or writing log events.

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/pkcs11/provider.hpp"

namespace tavrik_sign_core::pkcs11 {

struct TokenReport {
    // One slot whose token answered.
    struct Present {
        std::filesystem::path module;
        std::string module_name;
        std::string label;
        std::string manufacturer;
        std::string model;
        std::string serial;
        std::uint64_t slot_id = 0;
        // X.509 certificate objects a session without login can see.
        std::uint64_t certificates = 0;
        bool login_required = false;
        bool user_pin_locked = false;
        bool user_pin_final_try = false;
        bool user_pin_count_low = false;
    };
    // A module, its slot list or one of its slots failed; which slot is not said.
    struct ProbeFailed {
        std::filesystem::path module;
        AgentError error;
    };

    std::variant<Present, ProbeFailed> form;
};

// Modules in the provider's order; per module either one ProbeFailed (it did
// not load, or its slots could not be listed) or one report per slot with an
// initialised token, in slot-list order. Never fails as a whole. Modules it
// loads stay in the provider's cache.
std::vector<TokenReport> probe_tokens(const Pkcs11Provider& provider);

}  // namespace tavrik_sign_core::pkcs11
