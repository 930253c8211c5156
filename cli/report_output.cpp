#include "cli/report_output.hpp"

#include "core/platform/console.hpp"

namespace tavrik_sign {

namespace {

// The buffered text is written once it fills this much, what a pipe usually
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
    : failure_(failure), write_(write), buffer_(kBufferSize, '\0') {
    use_buffer(buffer_.data(), 0, buffer_.size());
}

void ReportOutput::hand_on() {
    if (!refused_) {
        if (auto written = write_(std::string_view(begin_, used())); !written)
            refused_ = std::move(written.error());
    }
    use_buffer(buffer_.data(), 0, buffer_.size());
}

void ReportOutput::make_room(std::size_t size) {
    hand_on();
    // A single piece larger than the buffer gets a buffer of its size.
    if (size > buffer_.size()) {
        buffer_.resize(size);
        use_buffer(buffer_.data(), 0, buffer_.size());
    }
}

CommandResult ReportOutput::finish() {
    if (used() > 0)
        hand_on();
    if (refused_)
        return std::unexpected(refused(std::move(*refused_), failure_));
    return {};
}

}  // namespace tavrik_sign
