#include <utility>

#include "cli/app.hpp"
#include "cli/general_error.hpp"
#include "core/platform/console.hpp"
#include "core/platform/secrets.hpp"

int main(int argc, char** argv) {
    namespace platform = tavrik_sign_core::platform;
    // Before anything opens a descriptor, so that none takes the place of a
    // standard stream the caller closed; when the null device cannot stand
    // in, the program stops rather than let a file it opens become one.
    if (auto opened = platform::open_missing_standard_streams(); !opened) {
        platform::write_stderr(tavrik_sign::format_error_report(
            tavrik_sign::GeneralError::from_platform(std::move(opened.error().text))
                .context("não foi possível abrir o dispositivo nulo no lugar de uma entrada ou "
                         "saída padrão fechada")));
        return 1;
    }
    // Before the PIN can be read: no core dump and no other process of the
    // user can then show it.
    platform::make_process_undumpable();
    return tavrik_sign::run_program(argc, argv);
}
