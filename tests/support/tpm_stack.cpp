/*
 * Drives the stack script through bash with a two-minute limit for each call: a check that reports
 * what is missing, then start, stop-tpm and stop on one folder. The constructor runs start, then
 * reads the NAME=VALUE lines of the folder's stack.env into a map that value, module, process_ids
 * and environment all read from. Every failure after start runs stop before throwing. The running
 * flag is set only once start succeeded and stack.env held an assignment, and the destructor stops
 * the stack only while the flag is set. process_running counts a process as gone when its status
 * fields are empty or their first field is Z or X.
 */
#include "tests/support/tpm_stack.hpp"

#include <fstream>
#include <stdexcept>

namespace tavrik_test {

namespace {

// Starting builds two tokens with keys on the TPM: some ten seconds on an
// idle machine, several times that on a busy one.
constexpr std::chrono::seconds kScriptTimeout{120};

// The subcommand and its arguments follow the script's path, so {"stop", folder} runs bash with
// the script, stop and the folder.
ProcessResult run_stack_script(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {find_program("bash"), TAVRIK_TPM_STACK_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.timeout = kScriptTimeout;
    return run_process(argv, options);
}

// The script's standard error, after either "timed out" or its exit status, so a thrown message
// tells which of the two ended the call.
std::string describe(const ProcessResult& result) {
    if (result.timed_out)
        return "timed out; " + result.stderr_text;
    return "exit status " + std::to_string(result.exit_status) + "; " + result.stderr_text;
}

}  // namespace

// Exit status 0 yields an empty string. Otherwise the script's standard output names what is
// missing; when the script printed nothing there, the status and standard error are used instead.
std::string TpmStack::missing_parts() {
    auto result = run_stack_script({"check"});
    if (result.exit_status == 0)
        return "";
    return result.stdout_text.empty() ? describe(result) : result.stdout_text;
}

TpmStack::TpmStack(std::filesystem::path folder, const std::optional<std::filesystem::path>& seed)
    : folder_(std::move(folder)) {
    std::vector<std::string> args = {"start", folder_.string()};
    if (seed)
        args.push_back(seed->string());
    auto started = run_stack_script(args);
    if (started.exit_status != 0) {
        // The script stops what it started when it fails; a timeout may leave
        // some of it running.
        run_stack_script({"stop", folder_.string()});
        throw std::runtime_error("tpm_stack.sh start: " + describe(started));
    }
    // Lines without '=' are skipped, and a later assignment replaces an earlier one. The value
    // keeps everything after the first '=', so "A=b=c" maps A to "b=c".
    std::ifstream in(folder_ / "stack.env");
    for (std::string line; std::getline(in, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos)
            values_[line.substr(0, equals)] = line.substr(equals + 1);
    }
    // A missing or empty stack.env leaves the map empty, which counts as a failed start.
    if (values_.empty()) {
        run_stack_script({"stop", folder_.string()});
        throw std::runtime_error("tpm_stack.sh start wrote no stack.env");
    }
    running_ = true;
}

TpmStack::~TpmStack() {
    if (running_)
        run_stack_script({"stop", folder_.string()});
}

void TpmStack::stop_tpm() {
    auto result = run_stack_script({"stop-tpm", folder_.string()});
    if (result.exit_status != 0)
        throw std::runtime_error("tpm_stack.sh stop-tpm: " + describe(result));
}

void TpmStack::stop() {
    auto result = run_stack_script({"stop", folder_.string()});
    // The flag is cleared before the status is checked, so the destructor never runs stop again
    // after a failed stop.
    running_ = false;
    if (result.exit_status != 0)
        throw std::runtime_error("tpm_stack.sh stop: " + describe(result));
}

const std::string& TpmStack::value(const std::string& name) const {
    auto found = values_.find(name);
    if (found == values_.end())
        throw std::runtime_error("tpm_stack.sh wrote no " + name);
    return found->second;
}

// The order is swtpm, bus, broker. std::stoi throws when an assignment is missing from the map or
// is not a number.
std::vector<int> TpmStack::process_ids() const {
    return {std::stoi(value("TPM_STACK_SWTPM_PID")), std::stoi(value("TPM_STACK_DBUS_PID")),
            std::stoi(value("TPM_STACK_ABRMD_PID"))};
}

EnvChanges TpmStack::environment() const {
    EnvChanges env;
    // Exactly these three assignments make up the child's environment; any of them missing throws
    // from value.
    for (const char* name : {"TPM2_PKCS11_STORE", "TPM2_PKCS11_TCTI", "DBUS_SESSION_BUS_ADDRESS"})
        env[name] = value(name);
    return env;
}

bool process_running(int pid) {
    const auto fields = process_status_fields(pid);
    return !fields.empty() && fields[0] != "Z" && fields[0] != "X";
}

}  // namespace tavrik_test
