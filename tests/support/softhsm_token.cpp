/*
 * Gives a test its own SoftHSM2 setup and drives softhsm2-util and pkcs11-tool as child processes
 * against it. The constructor writes a configuration whose token directory is the "tokens"
 * subfolder of a fresh temporary folder. Every tool runs through run_checked, which passes
 * SOFTHSM2_CONF from environment() and turns a non-zero exit into an exception carrying both
 * outputs. Objects are written to a token chosen by its label, so add_token with that label has to
 * come first. The destructor removes the folder and the tokens in it.
 */
#include "tests/support/softhsm_token.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "tests/support/temp_dir.hpp"

namespace tavrik_test {

namespace {

// SoftHSM2 reports the slot it moved the new token to as the last number of
// its message.
std::uint64_t reassigned_slot(const std::string& output) {
    // The digits right after the first occurrence of the marker are parsed. For "... reassigned to
    // slot 1234567\n", stoull stops at the newline and gives 1234567, and it throws
    // std::invalid_argument when no digits follow.
    constexpr std::string_view kMarker = "reassigned to slot ";
    auto at = output.find(kMarker);
    if (at == std::string::npos)
        throw std::runtime_error("softhsm2-util did not name the token's slot: " + output);
    return std::stoull(output.substr(at + kMarker.size()));
}

// `--id` and `--label` only when the test gives them.
void add_identity(std::vector<std::string>& argv, const std::string& id_hex,
                  const std::string& label) {
    if (!id_hex.empty())
        argv.insert(argv.end(), {"--id", id_hex});
    if (!label.empty())
        argv.insert(argv.end(), {"--label", label});
}

}  // namespace

SoftHsmTokens::SoftHsmTokens(std::filesystem::path module)
    : module_(std::move(module)), folder_(make_temporary_folder("tavrik-softhsm")) {
    // This must exist before softhsm2-util initialises a token into it.
    std::filesystem::create_directory(folder_ / "tokens");
    config_file_ = folder_ / "softhsm2.conf";
    std::ofstream conf(config_file_);
    conf << "directories.tokendir = " << (folder_ / "tokens").string() << "\n"
         << "objectstore.backend = file\n"
         << "log.level = ERROR\n"
         << "slots.removable = false\n";
    // This catches a failed open or a failed write.
    if (!conf)
        throw std::runtime_error("cannot write " + config_file_.string());
}

SoftHsmTokens::~SoftHsmTokens() {
    // The error_code overload keeps the destructor from throwing, even when the folder is already
    // partly gone.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

EnvChanges SoftHsmTokens::environment() const {
    return {{"SOFTHSM2_CONF", config_file_.string()}};
}

// Overwrites any existing value for the whole process and never restores it.
void SoftHsmTokens::use_in_this_process() const {
    ::setenv("SOFTHSM2_CONF", config_file_.c_str(), 1);
}

ProcessResult SoftHsmTokens::run_checked(const std::vector<std::string>& argv) const {
    auto result = run_process(argv, environment());
    // Any non-zero status fails here, including -1 for a signal and 127 for a program that could
    // not start.
    if (result.exit_status != 0) {
        throw std::runtime_error(argv.front() + " failed: " + result.stdout_text +
                                 result.stderr_text);
    }
    return result;
}

std::uint64_t SoftHsmTokens::add_token(const std::string& label, const std::string& user_pin,
                                       const std::string& so_pin) {
    // `--free` takes the next free slot, whose ID is read back from the tool's standard output.
    auto result = run_checked({find_program("softhsm2-util"), "--init-token", "--free", "--label",
                               label, "--so-pin", so_pin, "--pin", user_pin});
    return reassigned_slot(result.stdout_text);
}

void SoftHsmTokens::import_certificate(const std::string& token_label,
                                       const std::filesystem::path& der, const std::string& id_hex,
                                       const std::string& label,
                                       const std::string& user_pin) const {
    write_object(token_label, der, {"--type", "cert"}, id_hex, label, user_pin);
}

void SoftHsmTokens::import_private_key(const std::string& token_label,
                                       const std::filesystem::path& key_pem,
                                       const std::string& id_hex, const std::string& label,
                                       const std::string& user_pin) const {
    write_object(token_label, key_pem, {"--type", "privkey", "--usage-sign"}, id_hex, label,
                 user_pin);
}

void SoftHsmTokens::write_object(const std::string& token_label, const std::filesystem::path& file,
                                 const std::vector<std::string>& kind, const std::string& id_hex,
                                 const std::string& label, const std::string& user_pin) const {
    // pkcs11-tool loads `module_` directly, but that module still finds these tokens only through
    // the SOFTHSM2_CONF that run_checked passes.
    std::vector<std::string> argv = {find_program("pkcs11-tool"),
                                     "--module",
                                     module_.string(),
                                     "--token-label",
                                     token_label,
                                     "--login",
                                     "--pin",
                                     user_pin,
                                     "--write-object",
                                     file.string()};
    // The type flags, and for keys `--usage-sign`, come after the file.
    argv.insert(argv.end(), kind.begin(), kind.end());
    // An empty id or label leaves that flag out entirely.
    add_identity(argv, id_hex, label);
    run_checked(argv);
}

}  // namespace tavrik_test
