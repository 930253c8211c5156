/*
 * Reads environment variables through getenv, either as raw bytes or as text only when they are
 * valid UTF-8. It blanks a secret's value in place in every environ entry before unsetenv removes
 * it. The platform and architecture words are fixed when the code is compiled.
 */
#include <unistd.h>  // environ

#include <cstdlib>
#include <string>

#include "core/platform/env.hpp"
#include "core/platform/secrets.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::platform {

std::optional<std::string_view> env_bytes(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string_view(value);
}

std::optional<std::string> env_text(std::string_view name) {
    auto bytes = env_bytes(name);
    if (!bytes || !util::is_valid_utf8(*bytes))
        return std::nullopt;
    return std::string(*bytes);
}

void erase_env(std::string_view name) noexcept {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The '=' check right after the name keeps a longer name with the same start, such as
        // FOO_BAR for FOO, from being wiped; the size check makes that index exist.
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=')
            wipe_bytes(*entry + name.size() + 1, text.size() - name.size() - 1);
    }
    // The try lets a failed allocation of the name copy, which would otherwise escape this
    // noexcept function, leave only the removal undone.
    try {
        ::unsetenv(std::string(name).c_str());
    } catch (...) {
        // No memory for the name: the value is blank all the same.
    }
}

bool env_is_set(std::string_view name) {
    return std::getenv(std::string(name).c_str()) != nullptr;
}

std::string_view os_word() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "macos";
#else
    return "linux";
#endif
}

std::string_view arch_word() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

}  // namespace tavrik_sign_core::platform
