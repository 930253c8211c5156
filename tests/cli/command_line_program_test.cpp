// The command line as a user meets it: the built program, its streams and
// exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/platform/console.hpp"
#include "tests/support/process.hpp"
#include "tests/support/softhsm_token.hpp"

namespace {

using tavrik_test::ProcessOptions;
using tavrik_test::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

// Puts the built binary in front as argv[0]. The map entry with no value removes TAVRIK_LOG from
// the child's environment, so a log setting in the caller's shell never reaches the program whose
// streams these tests compare.
ProcessResult run_cli(std::vector<std::string> args) {
    args.insert(args.begin(), TAVRIK_SIGN_BINARY);
    return tavrik_test::run_process(args, {{"TAVRIK_LOG", std::nullopt}});
}

// With no arguments at all the program treats the call as a usage error. It exits with status 2,
// leaves stdout empty and sends the top-level help, usage line and subcommand descriptions to
// stderr.
TEST(Program, NoArgumentPrintsHelpOnStandardError) {
    auto result = run_cli({});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_THAT(result.stderr_text, HasSubstr("Usage: tavrik-sign [OPTIONS] SUBCOMMAND"));
    EXPECT_THAT(result.stderr_text, HasSubstr("Executa uma operação de assinatura"));
}

// Help and version asked for on purpose count as success: status 0, text only on stdout. The
// version text is compared whole, trailing newline included.
TEST(Program, HelpAndVersionOnStandardOutput) {
    auto help = run_cli({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.stderr_text, "");
    EXPECT_THAT(help.stdout_text,
                HasSubstr("Tavrik Signing Agent — assinatura com certificado A3 (PKCS#11)"));

    auto version = run_cli({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.stdout_text, "tavrik-sign 0.1.3\n");
    EXPECT_EQ(version.stderr_text, "");
}

// The cases are a verbose flag with no subcommand, a repeated flag, sign without its required
// --request-url, and a misspelt option. Every one must end with status 2 and the hint pointing to
// --help.
TEST(Program, UsageErrorsGiveStatusTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-v"}, {"doctor", "--json", "--json"}, {"sign"}, {"list", "--verbos"}}) {
        auto result = run_cli(args);
        EXPECT_EQ(result.exit_status, 2) << args.front();
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_THAT(result.stderr_text, HasSubstr("Run with --help for more information."));
    }
}

// The cases cover the singular and plural wording, and -m typed before the subcommand, which is
// reported with its values in the order typed.
TEST(Program, MistypedCommandLinesNameTheWordsAsTyped) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"bogus"}, "The following argument was not expected: bogus\n"},
        {{"list", "a", "b", "c"}, "The following arguments were not expected: a b c\n"},
        {{"-m", "x", "-m", "y", "list"}, "The following arguments were not expected: -m x -m y\n"},
    };
    for (const auto& [args, message] : cases) {
        auto result = run_cli(args);
        EXPECT_EQ(result.exit_status, 2) << message;
        EXPECT_EQ(result.stdout_text, "");
        // The check uses starts_with because the usage text follows the message on stderr.
        EXPECT_TRUE(result.stderr_text.starts_with(message)) << result.stderr_text;
    }
}

// A standard output the caller closed swallows what is written to it.
TEST(Program, ClosedStandardOutputSwallowsWhatIsWritten) {
    ProcessOptions options;
    // Descriptor 1 is closed in the child before it starts. Unlike the /dev/full case below,
    // writing the version must neither fail the run nor print an error.
    options.closed_streams = {1};
    auto version = tavrik_test::run_process({TAVRIK_SIGN_BINARY, "--version"}, options);
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.stderr_text, "");
}

// A standard stream the process started without is opened on the null
// device; when that cannot be done the caller learns why, and the stream
// stays closed rather than taken by whatever is opened next.
TEST(StandardStreams, MissingOnesAreOpenedOnTheNullDeviceOrTheFailureTold) {
    namespace platform = tavrik_sign_core::platform;
    // The null device's device number is taken first, so that what ends up on fd 0 can be
    // identified by st_rdev.
    struct stat null_device {};
    ASSERT_EQ(::stat("/dev/null", &null_device), 0);
    const int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    ::close(STDIN_FILENO);

    auto refused = platform::open_missing_standard_streams("/nonexistent/null");
    const bool stayed_closed = ::fcntl(STDIN_FILENO, F_GETFD) == -1 && errno == EBADF;
    auto opened = platform::open_missing_standard_streams();
    struct stat now_open {};
    // Whatever the default call opened must be a character device with the same device number as
    // /dev/null.
    const bool on_null = ::fstat(STDIN_FILENO, &now_open) == 0 && S_ISCHR(now_open.st_mode) &&
                         now_open.st_rdev == null_device.st_rdev;
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);

    // All checks come after stdin is restored, because a failing ASSERT returns from the test and
    // would otherwise leave fd 0 closed for the rest of the test binary.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ENOENT);
    EXPECT_EQ(refused.error().text, "No such file or directory");
    EXPECT_TRUE(stayed_closed);
    EXPECT_TRUE(opened);
    EXPECT_TRUE(on_null);
}

// Every report on standard output: when it cannot be written, the program
// says so and fails, rather than end as if the report had been given.
TEST(Program, ReportsThatCannotBeWrittenFailWithStatusOne) {
    // Every write to /dev/full fails with ENOSPC, which is the "No space left on device" cause the
    // expected message ends with.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no full device";
    // A SoftHSM2 token gives list and doctor a module that loads, so they reach the point of
    // writing their report.
    tavrik_test::SoftHsmTokens tokens;
    tokens.add_token("Vazio");
    const std::string module = tokens.module().string();

    ProcessOptions options;
    options.stdout_file = "/dev/full";
    options.env_changes = tokens.environment();
    // Config and home folders are pointed into the token folder, and the agent's own variables are
    // removed, so no user configuration changes what is run.
    options.env_changes["XDG_CONFIG_HOME"] = (tokens.folder() / "config").string();
    options.env_changes["HOME"] = tokens.folder().string();
    for (const char* name :
         {"TAVRIK_AGENT_CONFIG", "TAVRIK_AGENT_TRUSTED", "TAVRIK_PKCS11_MODULE", "TAVRIK_LOG"})
        options.env_changes[name] = std::nullopt;
    // SoftHSM2 is never finalised; what it keeps is no leak of the program.
    options.env_changes["ASAN_OPTIONS"] = "detect_leaks=0";

    const std::string help = "a ajuda";
    const std::string listing = "a lista de certificados";
    const std::string report = "o relatório de diagnóstico";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--help"}, help},
        {{"help", "list"}, help},
        {{"sign", "-h"}, help},
        {{"--version"}, "a versão"},
        {{"list", "--module", module}, listing},
        {{"list", "--module", module, "--json"}, listing},
        {{"doctor", "--module", module}, report},
        {{"doctor", "--module", module, "--json"}, report},
    };
    // The pair is taken by copy because the binary path is inserted into args on each pass.
    for (auto [args, what] : cases) {
        SCOPED_TRACE(args.front() + " " + args.back());
        args.insert(args.begin(), TAVRIK_SIGN_BINARY);
        auto result = tavrik_test::run_process(args, options);
        // Status 1, not the usage status 2: the command line was valid and only the output failed.
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.stderr_text, "Error: não foi possível escrever " + what +
                                          " na saída padrão\n\nCaused by:\n"
                                          "    No space left on device\n");
    }
}

// The only check is that -vv is not a usage error on either side. Other failures, such as list
// finding no token, may still give a non-zero status.
TEST(Program, VerboseAcceptedOnEitherSideOfSubcommand) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-vv", "list"}, {"list", "-vv"}}) {
        auto result = run_cli(args);
        EXPECT_NE(result.exit_status, 2) << result.stderr_text;
        EXPECT_THAT(result.stderr_text, Not(HasSubstr("Usage:")));
    }
}

}  // namespace
