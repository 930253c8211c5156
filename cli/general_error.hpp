#pragma once

// The error the commands return: a message and the texts of its underlying
// causes, nearest first. It travels by value up to the entry point, which
// reports it.

#include <exception>
#include <expected>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tavrik_sign {

class GeneralError {
  public:
    // A text built by a command.
    explicit GeneralError(std::string message, std::vector<std::string> causes = {})
        : message_(std::move(message)), causes_(std::move(causes)) {}
    // An agent error shows its message and names no cause of its own.
    GeneralError(const tavrik_sign_core::AgentError& error)  // NOLINT: converts like its message
        : message_(tavrik_sign_core::fmt_agent_error(error)) {}

    // An error of a platform facility (I/O, the JSON writer): its text and the
    // texts of the errors it names as its causes.
    static GeneralError from_platform(std::string text, std::vector<std::string> causes = {}) {
        return GeneralError(std::move(text), std::move(causes));
    }
    // A platform exception; nested exceptions (std::throw_with_nested) are its causes.
    static GeneralError from_exception(const std::exception& error);

    // This error beneath a context text: the context becomes the message and
    // this error's message the first cause.
    GeneralError context(std::string text) &&;

    const std::string& message() const { return message_; }
    const std::vector<std::string>& causes() const { return causes_; }

  private:
    std::string message_;
    std::vector<std::string> causes_;
};

using CommandResult = std::expected<void, GeneralError>;

// The top-level report: "Error: ", the message, the causes under
// "Caused by:", and a final line feed.
std::string format_error_report(const GeneralError& error);

}  // namespace tavrik_sign
