/*
 * Tests parse_command_line, which turns an argument vector, program name first, into either a Cli
 * or a ParserExit holding an exit status and the text to print. A Cli holds the verbose count and
 * one of Sign, Doctor or List in its command variant. Help and version requests come back as a
 * ParserExit with status 0, usage errors as one with status 2. with_program supplies the program
 * word; parse_ok and parse_exit flag the unexpected outcome and return a default value so the test
 * can go on. The last test calls cli_from_matches directly on hand-built CLI11 apps.
 */
#include "cli/command_line.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <CLI/CLI.hpp>

namespace tavrik_sign {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

using Args = std::vector<std::string>;

// The program word is fixed, so usage lines in the expected texts read "tavrik-sign";
// ProgramNameFromStartPath covers other start paths.
Args with_program(Args args) {
    args.insert(args.begin(), "tavrik-sign");
    return args;
}

// On an unexpected failure the parser's text is printed with the test failure. The default Cli
// returned then fails the caller's own checks.
Cli parse_ok(const Args& args) {
    auto parsed = parse_command_line(with_program(args));
    EXPECT_TRUE(parsed) << parsed.error().text;
    return parsed ? std::move(*parsed) : Cli{};
}

// When parsing unexpectedly succeeds, status -1 is returned, which matches neither 0 nor 2, so
// status checks fail as well.
ParserExit parse_exit(const Args& args) {
    auto parsed = parse_command_line(with_program(args));
    EXPECT_FALSE(parsed);
    return parsed ? ParserExit{-1, "", {}} : parsed.error();
}

// Only the required --request-url is given. The defaults are no modules, no cert, PIN read from
// the TAVRIK_PIN variable, all flags off and verbose 0.
TEST(CommandLine, SignDefaults) {
    auto cli = parse_ok({"sign", "--request-url", "tavrik-sign://sign?origin=o&request=r"});
    ASSERT_TRUE(std::holds_alternative<Sign>(cli.command));
    const auto& sign = std::get<Sign>(cli.command);
    EXPECT_EQ(sign.request_url, "tavrik-sign://sign?origin=o&request=r");
    EXPECT_TRUE(sign.module_args.modules.empty());
    EXPECT_EQ(sign.cert, std::nullopt);
    EXPECT_EQ(sign.pin_env, "TAVRIK_PIN");
    EXPECT_FALSE(sign.pin_stdin || sign.dev || sign.yes || sign.json);
    EXPECT_EQ(cli.verbose, 0);
}

TEST(CommandLine, SignWithEveryOption) {
    // Runs once per spelling of the yes flag. -m and --module add to one list, and the last option
    // uses the "=" form.
    for (std::string yes : {"-y", "--yes"}) {
        auto cli =
            parse_ok({"sign", "--json", "--module", "a.dll", "--cert", "123.456", "-m", "dir/b.dll",
                      "--pin-env", "MEU_PIN", "--pin-stdin", "--dev", yes, "--request-url=u"});
        const auto& sign = std::get<Sign>(cli.command);
        EXPECT_EQ(sign.request_url, "u");
        EXPECT_EQ(sign.module_args.modules,
                  (std::vector<std::filesystem::path>{"a.dll", "dir/b.dll"}));
        EXPECT_EQ(sign.cert, "123.456");
        EXPECT_EQ(sign.pin_env, "MEU_PIN");
        EXPECT_TRUE(sign.pin_stdin && sign.dev && sign.yes && sign.json) << yes;
    }
}

TEST(CommandLine, DoctorAndListReadModulesAndJson) {
    // Modules are kept in the order typed, z.so before a.so, not sorted, and --json between them
    // does not split the list.
    auto doctor = parse_ok({"doctor", "-m", "z.so", "--json", "-m", "a.so"});
    ASSERT_TRUE(std::holds_alternative<Doctor>(doctor.command));
    EXPECT_EQ(std::get<Doctor>(doctor.command).module_args.modules,
              (std::vector<std::filesystem::path>{"z.so", "a.so"}));
    EXPECT_TRUE(std::get<Doctor>(doctor.command).json);

    auto list = parse_ok({"list"});
    ASSERT_TRUE(std::holds_alternative<List>(list.command));
    EXPECT_TRUE(std::get<List>(list.command).module_args.modules.empty());
    EXPECT_FALSE(std::get<List>(list.command).json);
}

// Verbose flags add up from both sides of the subcommand, long and short forms alike. -vvv counts
// as three.
TEST(CommandLine, VerboseCountsBeforeAndAfterSubcommand) {
    const std::pair<Args, int> cases[] = {
        {{"list"}, 0},
        {{"-vv", "list"}, 2},
        {{"list", "-vv"}, 2},
        {{"-v", "list", "-v"}, 2},
        {{"--verbose", "doctor", "-v", "--verbose"}, 3},
        {{"sign", "-vvv", "--request-url", "u"}, 3},
    };
    for (const auto& [args, count] : cases) EXPECT_EQ(parse_ok(args).verbose, count) << args[0];
    // With 300 flags the count stops at 255 rather than wrapping, which would give 300 − 256 = 44.
    Args many(300, "-v");
    many.push_back("list");
    EXPECT_EQ(parse_ok(many).verbose, 255);
}

// The cases include -y, which exists only on sign; -m with no value or with a second word; -m
// before the subcommand; sign's options given twice, --yes and -y counting as a repeat; -V after
// the subcommand; arguments whose bytes are not valid UTF-8; and help naming an unknown
// subcommand.
TEST(CommandLine, UsageErrorsEndWithStatusTwo) {
    const Args cases[] = {
        {"-v"},
        {"bogus"},
        {"doctor", "--json", "--json"},
        {"list", "--bogus"},
        {"list", "-y"},
        {"list", "-m"},
        {"list", "-m", "a.so", "b.so"},
        {"-m", "a.so", "list"},
        {"sign"},
        {"sign", "--request-url", "a", "--request-url", "b"},
        {"sign", "--request-url", "u", "--yes", "-y"},
        {"sign", "--request-url", "u", "-V"},
        {"sign", "--request-url", "\xff"},
        {"sign", "--request-url", "u", "--cert", "a\xc3"},
        {"help", "bogus"},
    };
    for (const auto& args : cases) {
        auto exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2) << args.back();
        EXPECT_THAT(exit.text, HasSubstr("Usage: tavrik-sign")) << args.back();
    }
    // The text for a bare sign names the option that is missing.
    EXPECT_THAT(parse_exit({"sign"}).text, HasSubstr("--request-url"));
}

// A flag takes no value: any "=" form is the parser's error for a flag given
// one, whatever the value, found before anything else is read.
TEST(CommandLine, FlagsGivenAValueAreUsageErrors) {
    // The reported name is the option's name without dashes. -vv=2 is reported as v, and --json=
    // with an empty value is rejected like any other.
    const std::pair<Args, std::string_view> cases[] = {
        {{"list", "--json=banana"}, "json"},
        {{"list", "--json=false"}, "json"},
        {{"doctor", "--json=true"}, "json"},
        {{"doctor", "--json="}, "json"},
        {{"--verbose=0", "list"}, "verbose"},
        {{"list", "-v=1"}, "v"},
        {{"list", "-vv=2"}, "v"},
        {{"sign", "--request-url", "u", "--dev=false"}, "dev"},
        {{"sign", "--request-url", "u", "-y=no"}, "y"},
        {{"sign", "--pin-stdin=1", "--request-url", "u"}, "pin-stdin"},
        {{"--help=x"}, "help"},
        {{"list", "--help=x"}, "help"},
        {{"--version=1"}, "version"},
    };
    // Each text must start with the override message and run straight into the usage line, with
    // nothing in between.
    for (const auto& [args, name] : cases) {
        auto exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2) << args.back();
        EXPECT_THAT(exit.text, StartsWith(std::string(name) + " was given a disallowed flag "
                                                              "override\nUsage: tavrik-sign"))
            << args.back();
    }
    // The usage shown is that of the subcommand the flag belongs to.
    EXPECT_THAT(parse_exit({"list", "--json=1"}).text, HasSubstr("Usage: tavrik-sign list "));
}

// A word that only looks like a flag with a value is the value of the option
// before it.
TEST(CommandLine, ValuesMayLookLikeFlagsWithValues) {
    // Each option that takes a value takes the next word as typed, even one that looks like a flag
    // with a value. --request-url=--yes=0 splits only at the first "=". "-m-y=2" is -m with "-y=2"
    // attached. None of the flags end up set and verbose stays 0.
    auto cli = parse_ok({"sign", "--cert", "--dev=x", "-m", "--json=1", "--request-url=--yes=0",
                         "--pin-env", "-v=1", "-m-y=2"});
    const auto& sign = std::get<Sign>(cli.command);
    EXPECT_EQ(sign.cert, "--dev=x");
    EXPECT_EQ(sign.module_args.modules, (std::vector<std::filesystem::path>{"--json=1", "-y=2"}));
    EXPECT_EQ(sign.request_url, "--yes=0");
    EXPECT_EQ(sign.pin_env, "-v=1");
    EXPECT_FALSE(sign.dev || sign.yes || sign.json);
    EXPECT_EQ(cli.verbose, 0);
}

// The words the grammar does not know are named as typed, in the order
// typed, also where a subcommand or a required option is missing as well.
TEST(CommandLine, UsageErrorsNameTheUnknownWordsInOrder) {
    // A misspelt subcommand or option is reported as unknown words, not as a missing subcommand or
    // required option.
    const std::pair<Args, std::string_view> cases[] = {
        {{"bogus"}, "The following argument was not expected: bogus\n"},
        {{"lsit"}, "The following argument was not expected: lsit\n"},
        {{"--bogus"}, "The following argument was not expected: --bogus\n"},
        {{"-v", "bogus", "list"}, "The following argument was not expected: bogus\n"},
        {{"list", "a", "b", "c"}, "The following arguments were not expected: a b c\n"},
        {{"-m", "x", "-m", "y", "list"}, "The following arguments were not expected: -m x -m y\n"},
        {{"sign", "--requst-url", "u"},
         "The following arguments were not expected: --requst-url u\n"},
        // The words are shown on their line, their controls escaped.
        {{"list", "a\nb\x1b[2J"}, "The following argument was not expected: a\\nb\\x1b[2J\n"},
    };
    // StartsWith is used because the usage text follows the message.
    for (const auto& [args, message] : cases) {
        auto exit = parse_exit(args);
        EXPECT_EQ(exit.status, 2) << args.back();
        EXPECT_THAT(exit.text, StartsWith(std::string(message))) << args.back();
    }
    // Nothing typed amiss: what is missing is the fault.
    EXPECT_THAT(parse_exit({"-v"}).text, StartsWith("A subcommand is required\n"));
    // Only when nothing unknown was typed is the missing part itself the reported fault.
    EXPECT_THAT(parse_exit({"sign"}).text, StartsWith("--request-url is required\n"));
}

// A call with no arguments prints exactly the text of --help, but as an error with status 2.
TEST(CommandLine, NoArgumentShowsTopLevelHelpAsError) {
    auto exit = parse_exit({});
    EXPECT_EQ(exit.status, 2);
    EXPECT_THAT(exit.text,
                StartsWith("Tavrik Signing Agent — assinatura com certificado A3 (PKCS#11)\n"));
    EXPECT_EQ(exit.text, parse_exit({"--help"}).text);
}

// -V and --version both print the version. -h, help and help sign must all succeed, with help
// giving exactly the -h text.
TEST(CommandLine, HelpAndVersionSucceed) {
    EXPECT_EQ(parse_exit({"-V"}).text, "tavrik-sign 0.1.3\n");
    EXPECT_EQ(parse_exit({"--version"}).status, 0);
    auto top = parse_exit({"-h"});
    EXPECT_EQ(top.status, 0);
    for (std::string_view line :
         {"-v,--verbose", "Mais detalhes no log (repita para debug)",
          "doctor                      Diagnóstico do ambiente: drivers, tokens, configuração",
          "list                        Lista os certificados com chave privada disponíveis",
          "sign                        Executa uma operação de assinatura sem interface gráfica"}) {
        EXPECT_THAT(top.text, HasSubstr(line));
    }
    // The subcommands are listed as doctor, list, sign, found by their indented line starts.
    EXPECT_LT(top.text.find("\n  doctor "), top.text.find("\n  list "));
    EXPECT_LT(top.text.find("\n  list "), top.text.find("\n  sign "));
    EXPECT_EQ(parse_exit({"help"}).text, top.text);

    auto sign = parse_exit({"sign", "--help"});
    EXPECT_EQ(sign.status, 0);
    EXPECT_EQ(parse_exit({"help", "sign"}).text, sign.text);
    for (std::string_view line :
         {"Usage: tavrik-sign sign [OPTIONS]", "--request-url URL", "-m,--module CAMINHO",
          "--cert ID|NOME|CPF", "--pin-env VAR", "-y,--yes", "Imprimir o resultado em JSON"}) {
        EXPECT_THAT(sign.text, HasSubstr(line));
    }
    EXPECT_THAT(parse_exit({"list", "-h"}).text,
                HasSubstr("Biblioteca PKCS#11 a usar (repetível). Sem isso, usa as conhecidas + "
                          "agent.toml"));
}

// The usage line names the last part of the start path. When that part is not valid UTF-8, the
// name falls back to tavrik-sign.
TEST(CommandLine, ProgramNameFromStartPath) {
    auto named = parse_command_line({"/opt/bin/assinador", "-v"});
    ASSERT_FALSE(named);
    EXPECT_THAT(named.error().text, HasSubstr("Usage: assinador [OPTIONS]"));
    auto unnamed = parse_command_line({"/opt/bin/\xff", "-v"});
    ASSERT_FALSE(unnamed);
    EXPECT_THAT(unnamed.error().text, HasSubstr("Usage: tavrik-sign [OPTIONS]"));
}

// A parse result that the grammar would never give: the reading names what
// it lacks.
TEST(CommandLine, ReadingGuardsAgainstIncompleteResults) {
    // Each app lacks one thing the real grammar always has. The error names the first missing
    // piece in the order cli_from_matches looks: the verbose flag, then a subcommand, then a known
    // subcommand, then sign's pin_env.
    CLI::App bare("bare");
    bare.parse(std::vector<std::string>{});
    EXPECT_EQ(cli_from_matches(bare).error(),
              "the following required argument was not provided: verbose");

    CLI::App no_sub("top");
    no_sub.add_flag("--verbose");
    no_sub.parse(std::vector<std::string>{});
    EXPECT_EQ(cli_from_matches(no_sub).error(),
              "a subcommand is required but one was not provided");

    CLI::App other("top");
    other.add_flag("--verbose");
    other.add_subcommand("other");
    // The vector is a named lvalue because this CLI11 overload takes it by reference and consumes
    // it.
    std::vector<std::string> args{"other"};
    other.parse(args);
    EXPECT_EQ(cli_from_matches(other).error(), "the subcommand 'other' wasn't recognized");

    CLI::App sign_only("top");
    sign_only.add_flag("--verbose");
    sign_only.add_subcommand("sign")->add_option("--request-url");
    // CLI11's vector overload reads arguments from the back, so this is "sign --request-url u".
    std::vector<std::string> sign_args{"u", "--request-url", "sign"};
    sign_only.parse(sign_args);
    EXPECT_EQ(cli_from_matches(sign_only).error(),
              "the following required argument was not provided: pin_env");
}

}  // namespace
}  // namespace tavrik_sign
