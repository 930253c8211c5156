#pragma once

// The test side of the fake PKCS#11 module: loads one build of it (the same
// library the provider will load, so both see one State), starts it from a
// clean state, and keeps it loaded for the test's lifetime so that the record
// outlives the provider.

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/platform/dynlib.hpp"
#include "tests/fake_pkcs11/fake_state.hpp"

namespace fake_pkcs11 {

class FakeModule {
  public:
    // Fresh: the state starts from the defaults. AsItIs: the state stays as the
    // library's earlier users left it, for a test that inspects it.
    enum class Start { Fresh, AsItIs };

    explicit FakeModule(std::filesystem::path path, Start start = Start::Fresh)
        : path_(std::move(path)) {
        auto library = tavrik_sign_core::platform::DynamicLibrary::open(path_);
        if (!library)
            throw std::runtime_error("cannot load the fake module " + path_.string());
        library_ = std::move(*library);
        auto accessor = reinterpret_cast<State* (*)()>(library_.symbol("tavrik_fake_pkcs11_state"));
        if (accessor == nullptr)
            throw std::runtime_error("not a fake module: " + path_.string());
        state_ = accessor();
        if (start == Start::Fresh)
            *state_ = State{};
    }

    const std::filesystem::path& path() const { return path_; }
    Config& config() { return state_->config; }
    State& state() { return *state_; }
    const Record& record() const { return state_->record; }

    // One slot holding an initialised token; returns the token to adjust.
    Token& add_token(ck::CK_SLOT_ID id, std::string label = "Fake Token") {
        Token token;
        token.label = std::move(label);
        config().slots.push_back(Slot{id, std::move(token), std::nullopt});
        return *config().slots.back().token;
    }

    void force(const std::string& function, ck::CK_RV rv, std::size_t after_calls = 0) {
        config().returns[function] = ForcedReturn{rv, after_calls};
    }

  private:
    std::filesystem::path path_;
    tavrik_sign_core::platform::DynamicLibrary library_;
    State* state_ = nullptr;
};

}  // namespace fake_pkcs11
