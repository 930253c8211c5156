// SoftHSM2 is never finalised (the agent does not call C_Finalize), so what it
// allocated in C_Initialize stays allocated; the full unwinder lets the leak
// checker attribute those allocations to the module's own initialisation.
// Linked into the test programs that load SoftHSM2 in their own process.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libsofthsm2\n";
}
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
