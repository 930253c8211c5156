/*
 * Returns the Linux table of known driver paths as a span over a function-local static, built once
 * on the first call.
 */
#include "core/pkcs11/discovery.hpp"

namespace tavrik_sign_core::pkcs11 {

// The same drivers as on every platform, at their usual Linux install paths.
std::span<const KnownDriver> platform_known_drivers() {
    // Row order is the order in which discover_modules tries the drivers, and each row's paths are
    // tried as listed. Only SoftHSM2 is flagged test-only.
    static const std::vector<KnownDriver> drivers = {
        {"SafeNet eToken / Gemalto",
         "Thales (SafeNet Authentication Client)",
         {"/usr/lib/libeTPkcs11.so", "/usr/lib/libIDPrimePKCS11.so"},
         false},
        {"Watchdata", "Watchdata (WatchKey)", {"/usr/lib/libwdpkcs_icp.so"}, false},
        {"OpenSC",
         "OpenSC (cartões genéricos)",
         {"/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"},
         false},
        {"SoftHSM2",
         "OpenDNSSEC (token em software, testes)",
         {"/usr/lib/softhsm/libsofthsm2.so", "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so"},
         true},
    };
    return drivers;
}

}  // namespace tavrik_sign_core::pkcs11
