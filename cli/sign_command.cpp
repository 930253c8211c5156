#include "cli/commands.hpp"

namespace tavrik_sign {

CommandResult run_sign_command(Sign) {
    return std::unexpected(GeneralError("comando ainda não disponível"));
}

}  // namespace tavrik_sign
