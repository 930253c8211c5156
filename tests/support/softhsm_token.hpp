#pragma once

// SoftHSM2 tokens of a test's own: a private SOFTHSM2_CONF and token folder in
// a temporary folder (never the system's token folder), tokens initialised
// with an SO PIN and a user PIN, and keys and certificates imported with
// pkcs11-tool, each with the CKA_ID and label the test chooses.

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/process.hpp"

namespace tavrik_test {

inline constexpr const char* kSoftHsmSoPin = "12345678";
inline constexpr const char* kSoftHsmUserPin = "1234";

class SoftHsmTokens {
  public:
    // Makes the folder and the configuration; no token yet.
    explicit SoftHsmTokens(std::filesystem::path module = TAVRIK_SOFTHSM2_MODULE);
    SoftHsmTokens(const SoftHsmTokens&) = delete;
    SoftHsmTokens& operator=(const SoftHsmTokens&) = delete;
    // Removes the folder and everything in it.
    ~SoftHsmTokens();

    const std::filesystem::path& module() const { return module_; }
    const std::filesystem::path& config_file() const { return config_file_; }
    // The temporary folder, free for the test's own files beside the tokens.
    const std::filesystem::path& folder() const { return folder_; }

    // What a child process needs to see these tokens.
    EnvChanges environment() const;
    // Points SOFTHSM2_CONF of this process at these tokens, for tests that
    // load the module themselves (before it is first loaded).
    void use_in_this_process() const;

    // Initialises a token in the next free slot; returns the slot ID that
    // SoftHSM2 gives it.
    std::uint64_t add_token(const std::string& label, const std::string& user_pin = kSoftHsmUserPin,
                            const std::string& so_pin = kSoftHsmSoPin);

    // A DER certificate onto the token; an empty id or label leaves that
    // attribute out. The certificate object is public.
    void import_certificate(const std::string& token_label, const std::filesystem::path& der,
                            const std::string& id_hex, const std::string& label,
                            const std::string& user_pin = kSoftHsmUserPin) const;
    // A PEM private key (PKCS#8 or traditional), usable for signing; private,
    // so a session without login does not see it.
    void import_private_key(const std::string& token_label, const std::filesystem::path& key_pem,
                            const std::string& id_hex, const std::string& label,
                            const std::string& user_pin = kSoftHsmUserPin) const;

  private:
    ProcessResult run_checked(const std::vector<std::string>& argv) const;
    // pkcs11-tool --write-object of `file` as the object `kind` names.
    void write_object(const std::string& token_label, const std::filesystem::path& file,
                      const std::vector<std::string>& kind, const std::string& id_hex,
                      const std::string& label, const std::string& user_pin) const;

    std::filesystem::path module_;
    std::filesystem::path folder_;
    std::filesystem::path config_file_;
};

}  // namespace tavrik_test
