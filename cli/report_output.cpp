#include "cli/report_output.hpp"

#include "core/platform/console.hpp"

namespace tavrik_sign {

CommandResult write_report(std::string_view text, std::string_view failure) {
    if (auto written = tavrik_sign_core::platform::write_stdout(text); !written) {
        return std::unexpected(GeneralError::from_platform(std::move(written.error().text))
                                   .context(std::string(failure)));
    }
    return {};
}

}  // namespace tavrik_sign
