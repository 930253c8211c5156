#pragma once

// Reports on standard output. A report that cannot be written is a failure
// of its command: the user must not take a truncated or missing report for
// the whole one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/general_error.hpp"
#include "cli/text_output.hpp"
#include "core/platform/console.hpp"
#include "core/platform/fs.hpp"

namespace tavrik_sign {

// Writes `text` to standard output. When the stream refuses it, the error
// has `failure` as its message and the system's text as its cause.
CommandResult write_report(std::string_view text, std::string_view failure);

// A report written to standard output as it is produced, one buffer at a
// time. After a refused write nothing more is written; finish() writes what
// is left and fails, as write_report does, when any of the writes was refused.
class ReportOutput final : public TextOutput {
  public:
    using Write =
        std::expected<void, tavrik_sign_core::platform::IoError> (*)(std::string_view text);

    // `write` takes each piece; standard output's writer unless a test
    // stands in for the stream.
    explicit ReportOutput(std::string_view failure,
                          Write write = tavrik_sign_core::platform::write_stdout);
    ~ReportOutput() = default;

    CommandResult finish();

  private:
    void make_room(std::size_t size) override;
    void hand_on();

    std::string_view failure_;
    Write write_;
    std::string buffer_;
    std::optional<tavrik_sign_core::platform::IoError> refused_;
};

}  // namespace tavrik_sign
