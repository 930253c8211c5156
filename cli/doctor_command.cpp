#include "cli/commands.hpp"

namespace tavrik_sign {

CommandResult run_doctor(std::vector<std::filesystem::path>, bool) {
    return std::unexpected(GeneralError("comando ainda não disponível"));
}

}  // namespace tavrik_sign
