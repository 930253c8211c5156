#include "cli/app.hpp"
#include "core/platform/console.hpp"

int main(int argc, char** argv) {
    // Before anything opens a descriptor, so that none takes the place of a
    // standard stream the caller closed.
    tavrik_sign_core::platform::open_missing_standard_streams();
    return tavrik_sign::run_program(argc, argv);
}
