// OpenSC's module, loaded as it is with no reader at hand, binds through its
// interface and answers a call.

#include <gtest/gtest.h>

#include "tests/pkcs11/real_module_loads.hpp"

// A real module is never finalised (the agent does not call C_Finalize), so
// what it allocated in C_Initialize stays allocated after it is unloaded. The
// leak checker is told so for the loads made here, and only for those; the
// full unwinder lets it see through the module's frames to the load's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:expect_loads\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

namespace {

TEST(RealModules, OpenScBindsThroughTheInterface) {
    tavrik_sign_core::pkcs11::testing::expect_loads(TAVRIK_OPENSC_MODULE, true);
}

}  // namespace
