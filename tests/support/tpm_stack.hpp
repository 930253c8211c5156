#pragma once

// The tokens of the TPM 2.0 PKCS#11 module over a software TPM, brought up and
// stopped by tests/support/tpm_stack.sh: swtpm, the access broker on a private
// session bus, and a tpm2-pkcs11 store, all in one folder of the test's.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace tavrik_test {

class TpmStack {
  public:
    // Empty when everything the stack needs is installed; otherwise what is
    // missing.
    static std::string missing_parts();

    // Brings the stack up in the empty folder `folder`; with `seed`, the
    // folder of a stack that was stopped, from a copy of its TPM and store.
    // Throws std::runtime_error, with nothing left running, when it fails.
    explicit TpmStack(std::filesystem::path folder,
                      const std::optional<std::filesystem::path>& seed = std::nullopt);
    TpmStack(const TpmStack&) = delete;
    TpmStack& operator=(const TpmStack&) = delete;
    // Stops whatever still runs; the folder stays.
    ~TpmStack();

    // Shuts the TPM down in order and stops it; the broker and the bus stay.
    void stop_tpm();
    // Stops everything; the folder can then seed another stack.
    void stop();

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path module() const { return value("TPM2_PKCS11_MODULE"); }
    // One of the assignments the script wrote (labels, PINs, ids).
    const std::string& value(const std::string& name) const;
    // The ids of the processes the stack started.
    std::vector<int> process_ids() const;
    // What a child process needs to reach the tokens.
    EnvChanges environment() const;

  private:
    std::filesystem::path folder_;
    std::map<std::string, std::string> values_;
    bool running_ = false;
};

// True while the process runs (a zombie does not count).
bool process_running(int pid);

}  // namespace tavrik_test
