/*
 * Checks each alternative of the agent's error variant, in declaration order, against its stable
 * code and its Portuguese message. It also checks how PKCS#11 return values and calling failures
 * map into those errors and their texts.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"

using namespace tavrik_sign_core;

TEST(AgentError, MessagesAndCodesInDeclaredOrder) {
    struct Row {
        AgentError error;
        std::string code;
        std::string message;
    };
    std::vector<Row> rows = {
        {err::InvalidLaunchUrl{"x"}, "invalid_launch_url", "URL de lançamento inválido: x"},
        {err::OriginNotAllowed{"x"}, "origin_not_allowed", "origem não reconhecida: x"},
        {err::InvalidCertificate{"x"}, "invalid_certificate", "certificado inválido: x"},
        {err::ModuleNotFound{"x"}, "module_not_found", "módulo PKCS#11 não encontrado: x"},
        {err::ModuleLoad{"/p.so", "d"}, "module_load",
         "falha ao carregar o módulo PKCS#11 /p.so: d"},
        {err::NoToken{}, "no_token", "nenhum token ou cartão conectado"},
        {err::CertificateNotFound{"x"}, "certificate_not_found",
         "certificado não encontrado no token: x"},
        {err::NoPrivateKey{}, "no_private_key",
         "o certificado escolhido não tem chave privada neste token"},
        {err::PinIncorrect{false}, "pin_incorrect", "PIN incorreto"},
        {err::PinLocked{}, "pin_locked",
         "PIN bloqueado; desbloqueie o token com o software do fabricante"},
        {err::TokenRemoved{}, "token_removed", "o token foi removido durante a operação"},
        {err::Pkcs11{"Sign", "d"}, "pkcs11", "erro PKCS#11 em Sign: d"},
        {err::Server{404, "r", ""}, "server", ""},
        {err::AgentOutdated{"0.1.3", "0.2.0"}, "agent_outdated",
         "esta versão do Agent (0.1.3) é anterior à mínima exigida pelo servidor (0.2.0); "
         "atualize o Agent"},
        {err::Network{"x"}, "network", "falha de rede: x"},
        {err::InvalidResponse{"x"}, "invalid_response",
         "o servidor respondeu em formato inesperado: x"},
        {err::Config{"x"}, "config", "configuração: x"},
        {err::Cancelled{}, "cancelled", "operação cancelada"},
        {err::InvalidState{"x"}, "invalid_state", "estado inválido da operação: x"},
    };
    // The table must have one row per alternative, so adding an error kind fails this check until
    // a row is written for it.
    ASSERT_EQ(rows.size(), std::variant_size_v<AgentErrorKind>);
    std::set<std::string> codes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each row's position must equal its variant index, which keeps the table in the variant's
        // declared order.
        EXPECT_EQ(rows[i].error.index(), i);
        EXPECT_EQ(agent_error_code(rows[i].error), rows[i].code);
        EXPECT_EQ(fmt_agent_error(rows[i].error), rows[i].message);
        codes.insert(rows[i].code);
    }
    // The codes must also be distinct: a repeated code would make the set smaller than the row
    // count.
    EXPECT_EQ(codes.size(), rows.size());
    // When final_try is set, the message gains a warning after an em dash (written as its UTF-8
    // bytes).
    EXPECT_EQ(fmt_agent_error(err::PinIncorrect{true}),
              "PIN incorreto \xE2\x80\x94 atenção: última tentativa antes do bloqueio");
    // A Server error shows its third field as the whole message, ignoring status and reason; with
    // that field empty, as in the table row, the text is empty.
    EXPECT_EQ(fmt_agent_error(err::Server{500, "reason", "msg"}), "msg");
}

TEST(MapPkcs11Error, ReturnValuesAndCallingFailures) {
    auto rv = [](const char* fn, std::uint64_t v) {
        return map_pkcs11_error(Pkcs11Failure::returned(fn, v));
    };
    // Two different return values, from different functions, both map to TokenRemoved.
    EXPECT_TRUE(rv("C_GetTokenInfo", 0xE0).is<err::TokenRemoved>());
    EXPECT_TRUE(rv("C_Sign", 0x32).is<err::TokenRemoved>());
    ASSERT_TRUE(rv("C_Login", 0xA0).is<err::PinIncorrect>());
    // A PIN failure mapped from a return value leaves final_try false.
    EXPECT_FALSE(rv("C_Login", 0xA0).get<err::PinIncorrect>()->final_try);
    EXPECT_TRUE(rv("C_Login", 0xA4).is<err::PinLocked>());

    struct Row {
        const char* function;
        std::uint64_t value;
        std::string message;
    };
    // Each message drops the "C_" prefix from the function name. Values without a description are
    // shown by name, as vendor-defined with hex, or as an unknown code in lowercase hex, e.g.
    // 0x1C0 becomes "0x1c0".
    std::vector<Row> rows = {
        {"C_Login", 0xA2,
         "erro PKCS#11 em Login: The specified PIN is too long or too short. This return code "
         "only applies to functions which attempt to set a PIN."},
        {"C_Initialize", 0x5,
         "erro PKCS#11 em Initialize: Some horrible, unrecoverable error has occurred. In the "
         "worst case, it is possible that the function only partially succeeded, and that the "
         "computer and/or token is in an inconsistent state."},
        {"C_GetSlotList", 0x31,
         "erro PKCS#11 em GetSlotList: The token does not have sufficient memory to perform the "
         "requested function."},
        {"C_Sign", 0x80000001, "erro PKCS#11 em Sign: CKR_VENDOR_DEFINED(0x80000001)"},
        {"C_Sign", 0x1C0, "erro PKCS#11 em Sign: Unknown error code: 0x1c0"},
        {"C_Sign", 0x1A, "erro PKCS#11 em Sign: Unknown error code: 0x1a"},
        {"C_Login", 0x1B0, "erro PKCS#11 em Login: CKR_NEW_PIN_MODE"},
        {"C_Login", 0x1B1, "erro PKCS#11 em Login: CKR_NEXT_OTP"},
        {"C_Sign", 0x1B7,
         "erro PKCS#11 em Sign: The Cryptoki library could not load a dependent shared library."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(fmt_agent_error(rv(row.function, row.value)), row.message) << row.value;
    }

    auto calling = map_pkcs11_error(Pkcs11Failure::calling("C_Sign", CallingFailure::NullFunction));
    // A calling failure shows "-" where the function name goes, even when a name such as "C_Sign"
    // is given.
    EXPECT_EQ(fmt_agent_error(calling), "erro PKCS#11 em -: Calling a NULL function pointer");
    auto symbol = map_pkcs11_error(
        Pkcs11Failure::calling("", CallingFailure::MissingSymbol, "C_GetFunctionList"));
    EXPECT_EQ(fmt_agent_error(symbol), "erro PKCS#11 em -: Missing PKCS#11 symbol: C_GetFunctionList");
}
