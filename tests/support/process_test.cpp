/*
 * Checks run_process by running /bin/sh scripts and plain programs and comparing the collected
 * result. The cases cover input fed while both outputs drain, environment removals and additions,
 * default signal handling in the child, and reporting of a signal, a timeout or a failed start. A
 * last case checks that the working directory is honoured.
 */
#include "tests/support/process.hpp"

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tavrik_test {
namespace {

// Every script runs through `/bin/sh -c`, so shell features such as `$$`, `exec` and redirections
// are available to the tests.
ProcessResult shell(const std::string& script, const ProcessOptions& options = {}) {
    return run_process({"/bin/sh", "-c", script}, options);
}

TEST(RunProcess, FeedsInputWhileDrainingBothOutputs) {
    // More than any pipe buffer in each direction at once.
    ProcessOptions options;
    options.stdin_text = std::string(3'000'000, 'i');
    // `cat` echoes all 3,000,000 input bytes to standard output before the 2,000,000 zero bytes go
    // to standard error. The run only finishes with status 3 if run_process keeps reading both
    // pipes while it is still writing input.
    auto result = shell("cat; head -c 2000000 /dev/zero >&2; exit 3", options);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.stdout_text, *options.stdin_text);
    EXPECT_EQ(result.stderr_text, std::string(2'000'000, '\0'));
}

TEST(RunProcess, InputIsEmptyWithoutText) {
    auto result = run_process({"/bin/cat"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.stdout_text, "");
}

TEST(RunProcess, AppliesEnvironmentChanges) {
    ::setenv("TAVRIK_TEST_KEPT", "kept", 1);
    ::setenv("TAVRIK_TEST_REMOVED", "present", 1);
    // `${TAVRIK_TEST_REMOVED-unset}` prints "unset" only when the variable is absent, not when it
    // is empty. That tells a removal by nullopt apart from an empty value, while KEPT shows that
    // the caller's environment is inherited.
    auto result = run_process(
        {"/bin/sh", "-c",
         R"(printf '%s|%s|%s' "$TAVRIK_TEST_KEPT" "${TAVRIK_TEST_REMOVED-unset}" "$TAVRIK_TEST_NEW")"},
        {{"TAVRIK_TEST_REMOVED", std::nullopt}, {"TAVRIK_TEST_NEW", "é = 1"}});
    EXPECT_EQ(result.stdout_text, "kept|unset|é = 1");
}

TEST(RunProcess, ChildGetsDefaultSignalHandling) {
    // With SIGPIPE ignored, `yes` would report a broken pipe instead of ending quietly.
    auto result = shell("yes | head -n 1");
    EXPECT_EQ(result.stdout_text, "y\n");
    EXPECT_EQ(result.stderr_text, "");
}

TEST(RunProcess, ReportsSignalTimeoutAndStartFailure) {
    // `$$` is the shell's own pid, so the shell ends by SIGTERM and never exits normally.
    auto killed = shell("kill -TERM $$");
    EXPECT_EQ(killed.exit_status, -1);
    EXPECT_EQ(killed.signal, SIGTERM);

    ProcessOptions short_limit;
    short_limit.timeout = std::chrono::milliseconds(300);
    // `exec` makes `sleep` take the shell's place, so the SIGKILL at the limit ends that process
    // itself, and output written before the kill is still kept.
    auto slow = shell("echo started; exec sleep 30", short_limit);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_EQ(slow.signal, SIGKILL);
    EXPECT_EQ(slow.stdout_text, "started\n");

    auto missing = run_process({"/nonexistent/program"});
    EXPECT_EQ(missing.exit_status, 127);
    EXPECT_NE(missing.stderr_text, "");
}

TEST(RunProcess, RunsInGivenDirectory) {
    ProcessOptions options;
    options.working_directory = "/";
    auto result = run_process({"/bin/pwd"}, options);
    EXPECT_EQ(result.stdout_text, "/\n");
}

}  // namespace
}  // namespace tavrik_test
