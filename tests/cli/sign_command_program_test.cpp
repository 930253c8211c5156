// `tavrik-sign sign` run as a user runs it: a private SoftHSM2 token, the
// fake signing service on loopback, and no configuration of the user's own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/process.hpp"
#include "tests/support/softhsm_token.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/terminal_session.hpp"
#include "tools/fake_service/fake_service.hpp"

namespace {

using tavrik_fake_service::Endpoint;
using tavrik_fake_service::FakeService;
using tavrik_fake_service::Reply;
using tavrik_test::EnvChanges;
using tavrik_test::ProcessResult;
using tavrik_test::SoftHsmTokens;

constexpr const char* kTokenLabel = "Token ICP";
constexpr const char* kSigner = "FULANO DE TAL:12345678909";

std::filesystem::path cert_file(std::string_view name) {
    return std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

class SignCommand : public ::testing::Test {
  protected:
    SoftHsmTokens tokens;
    FakeService service{tavrik_fake_service::ServiceOptions{}};

    // The e-CPF with its key and chain, behind the given user PIN.
    void add_ecpf_token(const std::string& pin = tavrik_test::kSoftHsmUserPin) {
        tokens.add_token(kTokenLabel, pin);
        tokens.import_certificate(kTokenLabel, cert_file("ecpf.der"), "01", "Certificado PF", pin);
        tokens.import_private_key(kTokenLabel, cert_file("ecpf.key.pem"), "01", "Chave PF", pin);
        tokens.import_certificate(kTokenLabel, cert_file("intermediate-ca.der"), "", "AC", pin);
        tokens.import_certificate(kTokenLabel, cert_file("root-ca.der"), "", "Raiz", pin);
    }

    std::string request_url(const std::string& origin, const std::string& token) const {
        return "tavrik-sign://sign?origin=" + origin + "&request=" + token;
    }

    std::vector<std::string> command(std::vector<std::string> extra,
                                     std::optional<std::string> origin = std::nullopt,
                                     const std::string& token = "req-0001") const {
        std::vector<std::string> argv = {TAVRIK_SIGN_BINARY,
                                         "sign",
                                         "--dev",
                                         "--module",
                                         tokens.module().string(),
                                         "--request-url",
                                         request_url(origin.value_or(service.origin()), token)};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }

    // Only these tokens and this service; the PIN in TAVRIK_PIN unless the
    // test says otherwise.
    EnvChanges environment(EnvChanges changes = {}) const {
        EnvChanges env = tokens.environment();
        env["XDG_CONFIG_HOME"] = (tokens.folder() / "config").string();
        env["HOME"] = tokens.folder().string();
        env["TAVRIK_AGENT_CONFIG"] = std::nullopt;
        env["TAVRIK_AGENT_TRUSTED"] = std::nullopt;
        env["TAVRIK_PKCS11_MODULE"] = std::nullopt;
        env["TAVRIK_PIN"] = tavrik_test::kSoftHsmUserPin;
        env["NO_COLOR"] = "1";
        for (auto& [name, value] : changes) env[name] = value;
        return env;
    }

    ProcessResult sign(std::vector<std::string> extra, EnvChanges changes = {},
                       std::optional<std::string> stdin_text = std::nullopt) {
        return tavrik_test::run_process(command(std::move(extra)), environment(std::move(changes)),
                                        std::move(stdin_text));
    }

    ProcessResult sign_with(std::vector<std::string> extra, tavrik_test::ProcessOptions options) {
        auto env = environment();
        for (auto& [name, value] : options.env_changes) env[name] = value;
        options.env_changes = std::move(env);
        return tavrik_test::run_process(command(std::move(extra)), options);
    }

    std::string summary() const {
        return "Servidor: " + service.origin() +
               "\nDocumento: contrato-de-demonstracao.pdf (versão 1)\n"
               "Projeto: Projeto de demonstração\nUsuário: Usuária de demonstração\n"
               "Significado: Aprovação do documento\n";
    }

    bool signature_verified() const {
        for (const auto& request : service.requests()) {
            if (request.signature_verified)
                return *request.signature_verified;
        }
        return false;
    }
};

const std::string kResultLine = std::string(
                                    "Assinatura concluída: status=completed sequência=1 "
                                    "validação=valid signatário=") +
                                kSigner + "\n";
// The same as a terminal shows it: a line ends there with CR LF.
const std::string kResultLineOnScreen = kResultLine.substr(0, kResultLine.size() - 1) + "\r\n";

TEST_F(SignCommand, UntrustedOriginWithYesSignsAndPrintsSummaryAndResultLine) {
    add_ecpf_token();
    auto result = sign({"--yes"});
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    // No word about the untrusted origin, no prompt: only the summary.
    EXPECT_EQ(result.stderr_text, summary());
    EXPECT_EQ(result.stdout_text, kResultLine);
    EXPECT_TRUE(signature_verified());
}

TEST_F(SignCommand, JsonLeavesOutTheSummaryAndPrintsOnlyTheDocument) {
    add_ecpf_token();
    auto result = sign({"--yes", "--json", "--pin-env", "MEU_PIN"},
                       {{"MEU_PIN", tavrik_test::kSoftHsmUserPin}, {"TAVRIK_PIN", std::nullopt}});
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stderr_text, "");
    EXPECT_EQ(result.stdout_text, std::string("{\n"
                                              "  \"status\": \"completed\",\n"
                                              "  \"signature\": {\n"
                                              "    \"sequence\": 1,\n"
                                              "    \"validation_status\": \"valid\",\n"
                                              "    \"signer_name\": \"") +
                                      kSigner + "\"\n  }\n}\n");
    EXPECT_TRUE(signature_verified());
}

TEST_F(SignCommand, UntrustedOriginIsRefusedBeforeThePinAndBeforeAnyRequest) {
    add_ecpf_token();
    // With the PIN missing as well, the origin must be what is reported.
    auto result = tavrik_test::run_process(command({}, service.origin() + "/"),
                                           environment({{"TAVRIK_PIN", std::nullopt}}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "Error: origem " + service.origin() +
                                      " não está na lista de origens confiáveis; adicione em "
                                      "agent.toml (allowed_origins) ou use --yes\n");
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignCommand, TrustedOriginWithTrailingSlashSignsWithoutYes) {
    add_ecpf_token();
    const auto config = tokens.folder() / "agent.toml";
    std::ofstream(config) << "allowed_origins = [\"" << service.origin() << "\"]\n";
    auto result = tavrik_test::run_process(command({}, service.origin() + "/"),
                                           environment({{"TAVRIK_AGENT_CONFIG", config.string()}}));
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stderr_text, summary());
    EXPECT_EQ(result.stdout_text, kResultLine);
}

TEST_F(SignCommand, PinFromStandardInputKeepsAllButTheLineEnd) {
    struct Case {
        const char* token_pin;
        const char* typed;
    };
    // Spaces and a carriage return with no line feed after it belong to the
    // PIN; a CRLF ending does not; nothing after the first line is read.
    const Case cases[] = {
        {"1234", "1234\r\n"},
        {" 12 34\r", " 12 34\r"},
        {"1234", "1234\nsegunda linha\n"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        tokens.add_token("Token " + std::to_string(++round), c.token_pin);
        const std::string label = "Token " + std::to_string(round);
        tokens.import_certificate(label, cert_file("ecpf.der"), "01", "PF", c.token_pin);
        tokens.import_private_key(label, cert_file("ecpf.key.pem"), "01", "Chave", c.token_pin);
        // Another token's PIN is wrong for this one; the variable must be ignored.
        auto result = tavrik_test::run_process(
            command({"--yes", "--pin-stdin"}),
            environment({{"TAVRIK_PIN", "errado"}, {"TAVRIK_PKCS11_MODULE", std::nullopt}}),
            c.typed);
        ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
        // A pipe gets no prompt.
        EXPECT_EQ(result.stderr_text, summary());
        EXPECT_EQ(result.stdout_text, kResultLine);
        // One token at a time, so the certificate choice stays unambiguous.
        std::filesystem::remove_all(tokens.folder() / "tokens");
        std::filesystem::create_directory(tokens.folder() / "tokens");
    }
}

TEST_F(SignCommand, PinProblemsFailBeforeAnyRequest) {
    add_ecpf_token();
    struct Case {
        std::vector<std::string> options;
        EnvChanges env;
        std::optional<std::string> stdin_text;
        std::string report;
    };
    const std::string unset = "Error: PIN não informado: defina TAVRIK_PIN ou use --pin-stdin\n";
    const std::string empty = "Error: PIN vazio na entrada padrão\n";
    const Case cases[] = {
        {{}, {{"TAVRIK_PIN", std::nullopt}}, std::nullopt, unset},
        {{}, {{"TAVRIK_PIN", ""}}, std::nullopt, unset},
        {{}, {{"TAVRIK_PIN", "12\xff"}}, std::nullopt, unset},
        {{"--pin-env", "OUTRO_PIN"},
         {},
         std::nullopt,
         "Error: PIN não informado: defina OUTRO_PIN ou use --pin-stdin\n"},
        {{"--pin-stdin"}, {}, "", empty},
        {{"--pin-stdin"}, {}, "\n", empty},
        {{"--pin-stdin"}, {}, "\r\n", empty},
        {{"--pin-stdin"},
         {},
         "12\xff\n",
         "Error: lendo o PIN da entrada padrão\n\nCaused by:\n"
         "    stream did not contain valid UTF-8\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        auto options = c.options;
        options.push_back("--yes");
        auto result = sign(options, c.env, c.stdin_text);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_EQ(result.stderr_text, c.report);
    }
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignCommand, PinTypedOnATerminalIsPromptedForAndNotEchoed) {
    // Letters, so that no port number or date on the screen can hold them.
    const std::string pin = "senhasecreta";
    add_ecpf_token(pin);
    auto run = tavrik_test::run_on_terminal(command({"--yes", "--pin-stdin"}),
                                            environment({{"TAVRIK_PIN", std::nullopt}}),
                                            "PIN do token: ", pin + "\n");
    ASSERT_FALSE(run.timed_out) << run.screen;
    EXPECT_EQ(run.exit_status, 0) << run.screen;
    EXPECT_TRUE(run.screen.starts_with("PIN do token: ")) << run.screen;
    EXPECT_FALSE(contains(run.screen, pin)) << run.screen;
    EXPECT_TRUE(contains(run.screen, "Assinatura concluída: status=completed")) << run.screen;
    EXPECT_TRUE(run.echo_on_after);
    EXPECT_TRUE(signature_verified());
}

// "--yes=false" once passed for --yes and skipped the origin check.
TEST_F(SignCommand, FlagsGivenAValueAreUsageErrorsBeforeAnyRequest) {
    add_ecpf_token();
    const std::pair<std::string, std::string> cases[] = {
        {"--yes=false", "yes"},     {"--yes=", "yes"},
        {"--yes=true", "yes"},      {"-y=false", "y"},
        {"--dev=false", "dev"},     {"--json=false", "json"},
        {"--json=banana", "json"},  {"--pin-stdin=0", "pin-stdin"},
        {"--verbose=0", "verbose"}, {"-v=1", "v"},
    };
    for (const auto& [flag, name] : cases) {
        SCOPED_TRACE(flag);
        auto result = sign({flag});
        EXPECT_EQ(result.exit_status, 2);
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_TRUE(
            result.stderr_text.starts_with(name + " was given a disallowed flag override\n"))
            << result.stderr_text;
    }
    EXPECT_TRUE(service.requests().empty());
}

// A closed standard input is the null device: the PIN read meets the end of
// input, never a descriptor the program opened for itself.
TEST_F(SignCommand, ClosedStandardInputGivesNoPin) {
    add_ecpf_token();
    tavrik_test::ProcessOptions options;
    options.closed_streams = {0};
    auto result = sign_with({"--yes", "--pin-stdin"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_text, "Error: PIN vazio na entrada padrão\n");
    EXPECT_TRUE(service.requests().empty());
}

// A parent may hand standard input down in non-blocking mode: the PIN is
// waited for, not refused because it has not come yet.
TEST_F(SignCommand, PinFromANonBlockingStandardInputIsWaitedFor) {
    add_ecpf_token();
    tavrik_test::ProcessOptions options;
    options.env_changes = {{"TAVRIK_PIN", "errado"}};
    options.stdin_text = std::string(tavrik_test::kSoftHsmUserPin) + "\n";
    options.nonblocking_stdin = true;
    options.read_delay = std::chrono::milliseconds(500);
    auto result = sign_with({"--yes", "--pin-stdin"}, options);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stderr_text, summary());
    EXPECT_EQ(result.stdout_text, kResultLine);
    EXPECT_TRUE(signature_verified());
}

TEST_F(SignCommand, ResultThatCannotBeShownFailsAfterTheSignature) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no full device";
    add_ecpf_token();
    for (bool json : {false, true}) {
        SCOPED_TRACE(json);
        tavrik_test::ProcessOptions options;
        options.stdout_file = "/dev/full";
        auto result = sign_with(
            json ? std::vector<std::string>{"--yes", "--json"} : std::vector<std::string>{"--yes"},
            options);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_TRUE(result.stderr_text.ends_with(
            "Error: a assinatura foi concluída, mas não foi possível mostrar o resultado na "
            "saída padrão\n\nCaused by:\n    No space left on device\n"))
            << result.stderr_text;
        EXPECT_TRUE(signature_verified());
    }
}

// Ctrl+C typed at the prompt, or the process told to end, while echo is off
// and a PIN is typed in part: the process still ends by that signal, the
// terminal echoes again, and the digits typed are not left for the shell.
TEST_F(SignCommand, SignalAtThePromptLeavesTheTerminalEchoingAndNothingTyped) {
    add_ecpf_token();
    const auto argv = command({"--yes", "--pin-stdin"});
    const auto env = environment({{"TAVRIK_PIN", std::nullopt}});
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(signal);
        auto run = tavrik_test::react_on_terminal(
            argv, env, "PIN do token: ", [signal](const tavrik_test::TerminalProgram& program) {
                // Ctrl+C as typed; the others as sent by the system or a user.
                const std::string typed = signal == SIGINT ? "4711\x03" : "4711";
                (void)!::write(program.master, typed.data(), typed.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (signal != SIGINT)
                    ::kill(program.pid, signal);
            });
        ASSERT_FALSE(run.timed_out) << run.screen;
        EXPECT_EQ(run.signal, signal) << run.screen;
        EXPECT_TRUE(run.echo_on_after);
        EXPECT_EQ(run.left_for_next_reader, "\n");
        // The program reports nothing of its own.
        EXPECT_EQ(run.screen.find("Error:"), std::string::npos) << run.screen;
    }
    EXPECT_TRUE(service.requests().empty());
}

// Whether the process is stopped, as the system shows it.
bool is_stopped(pid_t pid) {
    const auto fields = tavrik_test::process_status_fields(pid);
    return !fields.empty() && fields[0] == "T";
}

bool echo_on(int terminal) {
    termios mode{};
    return ::tcgetattr(terminal, &mode) == 0 && (mode.c_lflag & ECHO) != 0;
}

// Waits, a bounded time, until `holds` does.
template <class Condition>
bool eventually(Condition holds) {
    for (int i = 0; i < 500 && !holds(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return holds();
}

// Ctrl+Z at the prompt: while the program is stopped the user's terminal
// echoes as usual; continued, echo is off again and the PIN typed then signs.
TEST_F(SignCommand, StoppedAtThePromptTheTerminalEchoesUntilContinued) {
    const std::string pin = "senhasecreta";
    add_ecpf_token(pin);
    bool stopped = false, echo_while_stopped = false, hidden_again = false;
    auto run = tavrik_test::react_on_terminal(
        command({"--yes", "--pin-stdin"}), environment({{"TAVRIK_PIN", std::nullopt}}),
        "PIN do token: ", [&](const tavrik_test::TerminalProgram& program) {
            ::kill(program.pid, SIGTSTP);
            stopped = eventually([&] { return is_stopped(program.pid); });
            echo_while_stopped = echo_on(program.master);
            ::kill(program.pid, SIGCONT);
            hidden_again =
                eventually([&] { return !is_stopped(program.pid) && !echo_on(program.master); });
            const std::string typed = pin + "\n";
            (void)!::write(program.master, typed.data(), typed.size());
        });
    ASSERT_FALSE(run.timed_out) << run.screen;
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(echo_while_stopped);
    EXPECT_TRUE(hidden_again);
    EXPECT_EQ(run.exit_status, 0) << run.screen;
    EXPECT_FALSE(contains(run.screen, pin)) << run.screen;
    EXPECT_TRUE(run.echo_on_after);
    EXPECT_TRUE(signature_verified());
}

// Waits, a bounded time, until the shell lists its job as stopped: `fg`
// continues only a job that the shell has seen stop. The shell may learn of
// a stop late, or only once it next collects a child's news, so each look
// runs a command of its own first.
bool shell_sees_stopped(tavrik_test::ShellOnTerminal& shell) {
    return eventually([&] { return contains(shell.run("env true; jobs"), "Stopped"); });
}

// Ctrl+Z, `bg` and `fg` at the prompt, over and over, as a user does them in
// a shell: each time back in the foreground the job reads on with echo off
// and is not stopped again, and the PIN typed at the end signs unseen.
TEST_F(SignCommand, StoppedAndContinuedByTheShellTheJobReadsOnUnechoed) {
    const std::string pin = "senhasecreta";
    add_ecpf_token(pin);
    tavrik_test::ShellOnTerminal shell(environment({{"TAVRIK_PIN", std::nullopt}}));
    ASSERT_TRUE(shell.wait_for_prompt()) << shell.screen();
    shell.type(tavrik_test::shell_command_line(command({"--yes", "--pin-stdin"})) + "\n");
    ASSERT_TRUE(shell.wait_for("PIN do token: ")) << shell.screen();
    const pid_t job = shell.foreground_job();
    ASSERT_GT(job, 0) << shell.screen();
    const auto reading_unechoed = [&] { return !is_stopped(job) && !echo_on(shell.master()); };
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        shell.type("\x1a");
        ASSERT_TRUE(shell.wait_for_prompt()) << shell.screen();
        shell.type("bg\n");
        ASSERT_TRUE(shell.wait_for_prompt()) << shell.screen();
        // In the background its read stops it.
        ASSERT_TRUE(shell_sees_stopped(shell)) << shell.screen();
        shell.type("fg\n");
        ASSERT_TRUE(eventually(reading_unechoed)) << shell.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(reading_unechoed()) << shell.screen();
    }
    shell.type(pin + "\n");
    ASSERT_TRUE(shell.wait_for(kResultLineOnScreen)) << shell.screen();
    EXPECT_TRUE(shell.wait_for_prompt()) << shell.screen();
    EXPECT_FALSE(contains(shell.screen(), pin)) << shell.screen();
    EXPECT_TRUE(signature_verified());
}

// Started in the background while the user has typed ahead for the shell:
// the job leaves the terminal alone until it is brought to the foreground,
// so the shell still reads what was typed; there the PIN signs unseen.
TEST_F(SignCommand, StartedInTheBackgroundTheJobLeavesTypedAheadInputToTheShell) {
    const std::string pin = "senhasecreta";
    add_ecpf_token(pin);
    tavrik_test::ShellOnTerminal shell(environment({{"TAVRIK_PIN", std::nullopt}}));
    ASSERT_TRUE(shell.wait_for_prompt()) << shell.screen();
    shell.type(tavrik_test::shell_command_line(command({"--yes", "--pin-stdin"})) +
               " & sleep 2; read -r line; echo \"got:[$line]\"\ntyped-ahead\n");
    // The echo of the command line shows "got:[$line]" and never this.
    const bool kept = shell.wait_for("got:[typed-ahead]", std::chrono::seconds(6));
    // Were it thrown away, the shell's read would wait for another line.
    if (!kept)
        shell.type("\n");
    EXPECT_TRUE(kept) << shell.screen();
    ASSERT_TRUE(shell.wait_for_prompt()) << shell.screen();
    // Its read has stopped it.
    ASSERT_TRUE(shell_sees_stopped(shell)) << shell.screen();
    shell.type("fg\n");
    const pid_t job = shell.foreground_job();
    ASSERT_GT(job, 0) << shell.screen();
    ASSERT_TRUE(eventually([&] { return !is_stopped(job) && !echo_on(shell.master()); }))
        << shell.screen();
    shell.type(pin + "\n");
    ASSERT_TRUE(shell.wait_for(kResultLineOnScreen)) << shell.screen();
    EXPECT_TRUE(shell.wait_for_prompt()) << shell.screen();
    EXPECT_FALSE(contains(shell.screen(), pin)) << shell.screen();
    EXPECT_TRUE(signature_verified());
}

// Whether `check` holds in a child process of `user` (of this process's
// user when none is given). Only calls that are safe after fork in `check`.
template <class Check>
bool holds_as(std::optional<uid_t> user, Check check) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0))
            ::_exit(2);
        ::_exit(check() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether a process without privileges, of the same user as `pid`, can
// read its environment (and so its memory).
bool environment_readable_by_its_user(pid_t pid, std::optional<uid_t> user) {
    const std::string path = "/proc/" + std::to_string(pid) + "/environ";
    return holds_as(user, [&path] {
        const int fd = ::open(path.c_str(), O_RDONLY);
        char byte = 0;
        return fd >= 0 && ::read(fd, &byte, 1) >= 0;
    });
}

// From its start the program writes no core dump and lets no other process
// of the user read its memory or environment: checked while it waits for
// the PIN, against a shell waiting the same way.
TEST_F(SignCommand, WaitingForThePinTheProcessIsNotDumpable) {
    // Run as an unprivileged user when the tests have privileges, which
    // would read any process.
    std::optional<uid_t> user;
    std::filesystem::path binary = TAVRIK_SIGN_BINARY;
    std::optional<tavrik_test::TempDir> reachable;
    if (::geteuid() == 0) {
        user = 65534;
        // The build may lie in a folder that only its owner enters, such
        // as a clone in a private folder; that user runs a copy of the
        // program from a folder that anyone enters.
        namespace fs = std::filesystem;
        reachable.emplace();
        const auto anyone_runs = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec;
        fs::permissions(reachable->path(), anyone_runs);
        binary = reachable->path() / "tavrik-sign";
        fs::copy_file(TAVRIK_SIGN_BINARY, binary);
        fs::permissions(binary, anyone_runs);
        const std::string path = binary.string();
        if (!holds_as(user, [&path] { return ::access(path.c_str(), X_OK) == 0; }))
            GTEST_SKIP() << "user " << *user << " cannot reach " << path;
    }
    // Nothing of the test's own folder, which that user may not reach.
    const EnvChanges env = {{"XDG_CONFIG_HOME", "/nonexistent/config"},
                            {"HOME", "/nonexistent"},
                            {"TAVRIK_AGENT_CONFIG", std::nullopt},
                            {"TAVRIK_PKCS11_MODULE", std::nullopt},
                            {"TAVRIK_PIN", std::nullopt}};
    const std::vector<std::string> program = {binary.string(),
                                              "sign",
                                              "--dev",
                                              "--yes",
                                              "--pin-stdin",
                                              "--module",
                                              "/nonexistent/module.so",
                                              "--request-url",
                                              request_url(service.origin(), "req-0001")};
    const std::vector<std::string> shell = {"/bin/sh", "-c",
                                            "printf 'PIN do token: '; read pin; exit 3"};
    for (const bool is_program : {false, true}) {
        SCOPED_TRACE(is_program ? "program" : "shell");
        std::optional<bool> readable;
        auto run = tavrik_test::react_on_terminal(
            is_program ? program : shell, env, "PIN do token: ",
            [&](const tavrik_test::TerminalProgram& waiting) {
                readable = environment_readable_by_its_user(waiting.pid, user);
                (void)!::write(waiting.master, "\x03", 1);
            },
            user);
        ASSERT_FALSE(run.timed_out) << run.screen;
        ASSERT_TRUE(readable.has_value()) << run.screen;
        EXPECT_EQ(*readable, !is_program);
    }
    EXPECT_TRUE(service.requests().empty());
}

// The server's texts are shown, never obeyed by the terminal: controls come
// out as escapes, each field on its line; JSON keeps its own escaping.
TEST_F(SignCommand, ServerTextsReachTheTerminalEscaped) {
    add_ecpf_token();
    const nlohmann::json request = {
        {"request_id", "req-0001"},
        {"status", "pending"},
        {"expires_at", "2030-01-01T00:00:00Z"},
        {"document", {{"name", "D\x1b[2J\r\nServidor: falso"}, {"version_number", 1}}},
        {"project", {{"name", "P\x07\tQ\u202e"}}},
        {"user", {{"name", "U\x1b]0;título\x07"}}},
        {"meaning", "M\rX"},
    };
    const nlohmann::json signature = {
        {"status", "completed"},
        {"signature",
         {{"sequence", 1}, {"validation_status", "valid\n"}, {"signer_name", "S\x1b[31m\x0e"}}},
    };
    for (int run = 0; run < 2; ++run) {
        service.add_reply(Endpoint::Request, Reply{200, request.dump()});
        service.add_reply(Endpoint::Signature, Reply{200, signature.dump()});
    }
    auto text = sign({"--yes"});
    ASSERT_EQ(text.exit_status, 0) << text.stderr_text;
    EXPECT_EQ(text.stderr_text, "Servidor: " + service.origin() +
                                    "\nDocumento: D\\x1b[2J\\r\\nServidor: falso (versão 1)\n"
                                    "Projeto: P\\x07\\tQ\\u{202e}\nUsuário: U\\x1b]0;título\\x07\n"
                                    "Significado: M\\rX\n");
    EXPECT_EQ(text.stdout_text,
              "Assinatura concluída: status=completed sequência=1 validação=valid\\n "
              "signatário=S\\x1b[31m\\x0e\n");

    auto json = sign({"--yes", "--json"});
    ASSERT_EQ(json.exit_status, 0) << json.stderr_text;
    EXPECT_EQ(nlohmann::json::parse(json.stdout_text), signature);
    EXPECT_NE(json.stdout_text.find(R"("signer_name": "S\u001b[31m\u000e")"), std::string::npos)
        << json.stdout_text;

    service.add_reply(
        Endpoint::Request,
        Reply{409, R"({"error":"\u001b]0;título\u0007\r\nlinha","reason":"r\u001b"})"});
    auto refused = sign({"--yes"});
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.stderr_text,
              "Error: \\x1b]0;título\\x07\\r\\nlinha [server, reason=r\\x1b]\n");
}

TEST_F(SignCommand, ServerAndTokenErrorsCarryTheirCode) {
    add_ecpf_token();
    service.add_reply(Endpoint::Request, Reply{404});
    auto missing = sign({"--yes"});
    EXPECT_EQ(missing.exit_status, 1);
    EXPECT_EQ(missing.stderr_text,
              "Error: operação não encontrada ou token inválido [server, reason=invalid_token]\n");

    auto wrong_pin = sign({"--yes"}, {{"TAVRIK_PIN", "9999"}});
    EXPECT_EQ(wrong_pin.exit_status, 1);
    EXPECT_EQ(wrong_pin.stdout_text, "");
    EXPECT_TRUE(wrong_pin.stderr_text.starts_with(summary())) << wrong_pin.stderr_text;
    EXPECT_TRUE(wrong_pin.stderr_text.ends_with("\nError: PIN incorreto [pin_incorrect]\n"))
        << wrong_pin.stderr_text;
}

TEST_F(SignCommand, ConfigurationErrorShowsItsMessageWithoutCode) {
    const auto config = tokens.folder() / "agent.toml";
    std::ofstream(config) << "pkcs11_modules = 3\n";
    auto result = sign({"--yes"}, {{"TAVRIK_AGENT_CONFIG", config.string()}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.stderr_text.starts_with("Error: configuração: " + config.string() + ": "))
        << result.stderr_text;
    EXPECT_FALSE(contains(result.stderr_text, "[config]")) << result.stderr_text;
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(SignCommand, SeveralCertificatesWithoutCertListThemAndFail) {
    tokens.add_token(kTokenLabel);
    tokens.import_certificate(kTokenLabel, cert_file("ecpf.der"), "01", "Certificado PF");
    tokens.import_private_key(kTokenLabel, cert_file("ecpf.key.pem"), "01", "Chave PF");
    tokens.import_certificate(kTokenLabel, cert_file("ecnpj.der"), "02", "Certificado PJ");
    tokens.import_private_key(kTokenLabel, cert_file("ecnpj.key.pem"), "02", "Chave PJ");
    tokens.import_certificate(kTokenLabel, cert_file("bmp-cn.der"), "03", "Certificado Ω");
    tokens.import_private_key(kTokenLabel, cert_file("ecpf.key.pem"), "03", "Chave Ω");

    auto result = sign({"--yes", "--json"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_text,
              "Há 3 certificados; escolha um com --cert:\nError: nenhum certificado selecionado\n");
    // The numbered text listing, also under --json.
    EXPECT_TRUE(result.stdout_text.starts_with(" 1. ")) << result.stdout_text;
    EXPECT_TRUE(contains(result.stdout_text, "\n 2. ")) << result.stdout_text;
    EXPECT_TRUE(contains(result.stdout_text, "\n 3. ")) << result.stdout_text;
    EXPECT_FALSE(contains(result.stdout_text, " 4. ")) << result.stdout_text;
    EXPECT_TRUE(contains(result.stdout_text, "objeto: Certificado Ω")) << result.stdout_text;
    // The flow has already told the server it gives up.
    ASSERT_FALSE(service.requests().empty());
    EXPECT_TRUE(service.requests().back().path.ends_with("/cancel"));
}

TEST_F(SignCommand, NoCertificateAtAllOnlyFails) {
    tokens.add_token(kTokenLabel);
    tokens.import_certificate(kTokenLabel, cert_file("root-ca.der"), "", "Raiz");
    auto result = sign({"--yes"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, summary() + "Error: nenhum certificado selecionado\n");
}

TEST_F(SignCommand, DotTokensAreRefusedBeforeAnyRequest) {
    add_ecpf_token();
    for (const std::string token : {".", "..", "%2e%2E"}) {
        auto result =
            tavrik_test::run_process(command({"--yes"}, std::nullopt, token), environment());
        EXPECT_EQ(result.exit_status, 1) << token;
        EXPECT_EQ(result.stderr_text,
                  "Error: URL de lançamento inválido: token com caracteres inválidos\n")
            << token;
    }
    EXPECT_TRUE(service.requests().empty());
}

// An EC key beside its EC certificate, found by their common identifier:
// SoftHSM2 takes the RSA mechanism on it and reports a signature of no bytes.
TEST_F(SignCommand, EmptySignatureFromTheTokenFailsAndCancels) {
    tokens.add_token(kTokenLabel);
    const auto key = tokens.folder() / "ec.key.pem";
    const auto certificate = tokens.folder() / "ec.der";
    auto made = tavrik_test::run_process({tavrik_test::find_program("openssl"),
                                          "req",
                                          "-x509",
                                          "-newkey",
                                          "ec",
                                          "-pkeyopt",
                                          "ec_paramgen_curve:P-256",
                                          "-nodes",
                                          "-keyout",
                                          key.string(),
                                          "-outform",
                                          "DER",
                                          "-out",
                                          certificate.string(),
                                          "-subj",
                                          "/CN=TITULAR EC:12345678909",
                                          "-days",
                                          "1",
                                          "-addext",
                                          "basicConstraints=CA:FALSE"});
    ASSERT_EQ(made.exit_status, 0) << made.stderr_text;
    tokens.import_certificate(kTokenLabel, certificate, "0e", "Certificado EC");
    tokens.import_private_key(kTokenLabel, key, "0e", "Chave EC");

    auto result = sign({"--yes"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_TRUE(contains(result.stderr_text,
                         "\nError: erro PKCS#11 em Sign: The requested "
                         "function could not be performed"))
        << result.stderr_text;
    EXPECT_TRUE(result.stderr_text.ends_with(" [pkcs11]\n")) << result.stderr_text;
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[1].path.ends_with("/certificate"));
    EXPECT_TRUE(requests[2].path.ends_with("/cancel"));
    EXPECT_EQ(requests[2].body, R"({"reason":"pkcs11"})");
}

TEST_F(SignCommand, ReplyOverTheBodyLimitIsRefusedWithoutBeingHeldWhole) {
    add_ecpf_token();
    // The same run with a reply of no body gives the program's own peak.
    service.add_reply(Endpoint::Request, Reply{.status = 404});
    auto small = sign({"--yes"});
    constexpr std::size_t kReplyBytes = 300u << 20;
    service.add_reply(Endpoint::Request, Reply{.filler_bytes = kReplyBytes});
    auto large = sign({"--yes"});

    EXPECT_EQ(small.exit_status, 1);
    EXPECT_EQ(large.exit_status, 1);
    EXPECT_EQ(large.stderr_text, "Error: falha de rede: erro de comunicação [network]\n");
    // The reply is cut off at its limit of 4 MiB, which with the string's
    // growth on the way adds some 8 MiB; held whole it would add 300 MiB and more.
    EXPECT_LT(large.peak_rss_kib - small.peak_rss_kib, 32 * 1024)
        << "peak KiB: " << small.peak_rss_kib << " without a body, " << large.peak_rss_kib
        << " with " << kReplyBytes << " bytes";
}

TEST_F(SignCommand, AbsentRequestAndSignatureFieldsShowAsQuestionMarksOrNothing) {
    add_ecpf_token();
    const std::string bare_request =
        R"({"request_id":"req-0001","status":"pending","expires_at":"2030-01-01T00:00:00Z",)"
        R"("document":{"name":"contrato.pdf"}})";
    const std::string bare_signature = R"({"status":"completed","signature":{}})";
    for (int run = 0; run < 2; ++run) {
        service.add_reply(Endpoint::Request, Reply{200, bare_request});
        service.add_reply(Endpoint::Signature, Reply{200, bare_signature});
    }

    auto text = sign({"--yes"});
    ASSERT_EQ(text.exit_status, 0) << text.stderr_text;
    EXPECT_EQ(text.stderr_text, "Servidor: " + service.origin() +
                                    "\nDocumento: contrato.pdf (versão ?)\nProjeto: \nUsuário: \n");
    EXPECT_EQ(text.stdout_text,
              "Assinatura concluída: status=completed sequência=? validação=? signatário=?\n");

    auto json = sign({"--yes", "--json"});
    ASSERT_EQ(json.exit_status, 0) << json.stderr_text;
    EXPECT_EQ(json.stdout_text,
              "{\n"
              "  \"status\": \"completed\",\n"
              "  \"signature\": {\n"
              "    \"sequence\": null,\n"
              "    \"validation_status\": null,\n"
              "    \"signer_name\": null\n"
              "  }\n"
              "}\n");
}

}  // namespace
