// The command line as a user meets it: the built program, its streams and
// exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/process.hpp"

namespace {

using tavrik_test::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

ProcessResult run_cli(std::vector<std::string> args) {
    args.insert(args.begin(), TAVRIK_SIGN_BINARY);
    return tavrik_test::run_process(args, {{"TAVRIK_LOG", std::nullopt}});
}

TEST(Program, NoArgumentPrintsHelpOnStandardError) {
    auto result = run_cli({});
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_THAT(result.stderr_text, HasSubstr("Usage: tavrik-sign [OPTIONS] SUBCOMMAND"));
    EXPECT_THAT(result.stderr_text, HasSubstr("Executa uma operação de assinatura"));
}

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

TEST(Program, UsageErrorsGiveStatusTwo) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-v"}, {"doctor", "--json", "--json"}, {"sign"}, {"list", "--verbos"}}) {
        auto result = run_cli(args);
        EXPECT_EQ(result.exit_status, 2) << args.front();
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_THAT(result.stderr_text, HasSubstr("Run with --help for more information."));
    }
}

TEST(Program, VerboseAcceptedOnEitherSideOfSubcommand) {
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"-vv", "list"}, {"list", "-vv"}}) {
        auto result = run_cli(args);
        EXPECT_NE(result.exit_status, 2) << result.stderr_text;
        EXPECT_THAT(result.stderr_text, Not(HasSubstr("Usage:")));
    }
}

}  // namespace
