#include "cli/report_output.hpp"

#include "core/platform/console.hpp"

namespace tavrik_sign {

namespace {

// The buffered text is written once it reaches this size, what a pipe usually
// takes at once.
constexpr std::size_t kBufferSize = 64 * 1024;

GeneralError refused(tavrik_sign_core::platform::IoError error, std::string_view failure) {
    return GeneralError::from_platform(std::move(error.text)).context(std::string(failure));
}

}  // namespace

CommandResult write_report(std::string_view text, std::string_view failure) {
    if (auto written = tavrik_sign_core::platform::write_stdout(text); !written)
        return std::unexpected(refused(std::move(written.error()), failure));
    return {};
}

ReportOutput::ReportOutput(std::string_view failure, Write write)
    : TextOutput(kBufferSize), failure_(failure), write_(write) {
    buffer_.reserve(kBufferSize + kBufferSize / 4);
}

void ReportOutput::hand_on() {
    if (!refused_) {
        if (auto written = write_(buffer_); !written)
            refused_ = std::move(written.error());
    }
    buffer_.clear();
}

CommandResult ReportOutput::finish() {
    if (!buffer_.empty())
        hand_on();
    if (refused_)
        return std::unexpected(refused(std::move(*refused_), failure_));
    return {};
}

}  // namespace tavrik_sign
