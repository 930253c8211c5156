#include "cli/app.hpp"

#include "core/platform/console.hpp"

namespace tavrik_sign {

int run_program(int, char**) {
    tavrik_sign_core::platform::write_stderr("Error: not available yet\n");
    return 1;
}

}  // namespace tavrik_sign
