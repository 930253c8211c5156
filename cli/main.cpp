#include "cli/app.hpp"

int main(int argc, char** argv) {
    return tavrik_sign::run_program(argc, argv);
}
