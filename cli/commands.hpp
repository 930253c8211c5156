#pragma once

// The three commands. Each runs to completion and returns success or the
// error that the entry point reports; `sign` runs on the asynchronous runtime,
// which the caller builds and blocks on.

#include <asio/awaitable.hpp>

#include <filesystem>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/general_error.hpp"

namespace tavrik_sign {

CommandResult run_doctor(std::vector<std::filesystem::path> modules, bool json);
CommandResult run_list_command(std::vector<std::filesystem::path> modules, bool json);
asio::awaitable<CommandResult> run_sign_command(Sign sign);

}  // namespace tavrik_sign
