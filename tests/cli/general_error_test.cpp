/*
 * Checks how GeneralError is built and how format_error_report renders it. The report starts with
 * "Error: " and the message; when causes exist, a "Caused by:" block follows with each cause
 * indented four blanks. With more than one cause, each is numbered from zero, with the numbers
 * right-aligned. context() pushes the old message to the front of the causes, and from_exception
 * turns nested standard exceptions into causes. Control characters in any text are shown as
 * escapes.
 */
#include "cli/general_error.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

namespace tavrik_sign {
namespace {

namespace err = tavrik_sign_core::err;

TEST(ErrorReport, WithoutCauses) {
    EXPECT_EQ(format_error_report(GeneralError("comando falhou")), "Error: comando falhou\n");
    // An agent error shows its message and adds no cause.
    GeneralError agent(tavrik_sign_core::AgentError(err::PinIncorrect{true}));
    EXPECT_TRUE(agent.causes().empty());
    EXPECT_EQ(format_error_report(agent),
              "Error: PIN incorreto — atenção: última tentativa antes do bloqueio\n");
}

TEST(ErrorReport, OneCauseIndentedByFourBlanks) {
    auto error = GeneralError::from_platform("stream did not contain valid UTF-8")
                     .context("lendo o PIN da entrada padrão");
    EXPECT_EQ(format_error_report(error),
              "Error: lendo o PIN da entrada padrão\n\nCaused by:\n"
              "    stream did not contain valid UTF-8\n");
    // Every line of a multi-line cause is indented, an empty one included, which leaves four bare
    // blanks.
    EXPECT_EQ(format_error_report(GeneralError("m", {"linha 1\nlinha 2\n\nfim"})),
              "Error: m\n\nCaused by:\n    linha 1\n    linha 2\n    \n    fim\n");
}

TEST(ErrorReport, SeveralCausesNumberedFromZero) {
    EXPECT_EQ(format_error_report(GeneralError("a", {"b", "c"})),
              "Error: a\n\nCaused by:\n    0: b\n    1: c\n");
    // The continuation line lines up under the cause text, past the "0: " label.
    EXPECT_EQ(format_error_report(GeneralError("a", {"b\nb2", "c"})),
              "Error: a\n\nCaused by:\n    0: b\n       b2\n    1: c\n");
    std::vector<std::string> eleven(11, "x");
    eleven.back() = "last";
    // With eleven causes the labels widen: "9:" gets an extra blank so its colon lines up with the
    // one in "10:".
    EXPECT_TRUE(
        format_error_report(GeneralError("a", eleven)).ends_with("\n    9: x\n   10: last\n"));
}

// An error's texts may come from outside (a server's reply, a line of a
// file): their controls are shown, not obeyed; their lines are the report's.
TEST(ErrorReport, ControlsAreShownAsEscapes) {
    // ESC and BEL become \x1b and \x07, while the newline inside the cause still starts a new
    // indented line.
    EXPECT_EQ(format_error_report(GeneralError("\x1b]0;título\x07", {"a\x1b[2J\nb"})),
              "Error: \\x1b]0;título\\x07\n\nCaused by:\n    a\\x1b[2J\n    b\n");
    EXPECT_EQ(format_error_report(GeneralError("linha 1\nlinha 2 \u0085")),
              "Error: linha 1\nlinha 2 \\u{85}\n");
}

TEST(GeneralErrorMaking, ContextPutsLowerErrorFirstAmongCauses) {
    // The old message "io" goes in front of the causes it already had, keeping their order.
    auto error = GeneralError::from_platform("io", {"deeper", "deepest"}).context("outer");
    EXPECT_EQ(error.message(), "outer");
    EXPECT_EQ(error.causes(), (std::vector<std::string>{"io", "deeper", "deepest"}));
    // An agent error passed through context contributes its formatted message as the only cause.
    auto agent = GeneralError(tavrik_sign_core::AgentError(err::NoToken{})).context("listando");
    EXPECT_EQ(agent.causes(), (std::vector<std::string>{"nenhum token ou cartão conectado"}));
}

TEST(GeneralErrorMaking, NestedExceptionsBecomeCauses) {
    try {
        try {
            try {
                throw std::runtime_error("disk full");
            } catch (...) {
                std::throw_with_nested(std::runtime_error("write failed"));
            }
        } catch (...) {
            std::throw_with_nested(std::runtime_error("saving report"));
        }
    } catch (const std::exception& e) {
        // The outermost exception gives the message, and the nested ones follow as causes from
        // outer to inner.
        auto error = GeneralError::from_exception(e);
        EXPECT_EQ(error.message(), "saving report");
        EXPECT_EQ(error.causes(), (std::vector<std::string>{"write failed", "disk full"}));
    }
    auto plain = GeneralError::from_exception(std::runtime_error("x"));
    EXPECT_TRUE(plain.causes().empty());
}

}  // namespace
}  // namespace tavrik_sign
