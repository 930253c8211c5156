/*
 * Checks each alternative of AgentErrorKind against a table kept in the variant's declaration
 * order: its machine code from agent_error_code and its Portuguese text from fmt_agent_error. The
 * table is walked once, and each row's error must sit at the variant index equal to the row's
 * position. All codes must also differ. Two further expectations cover the variants whose text
 * depends on their fields.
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
    // Adding a kind to the variant without adding a row here fails this assertion.
    ASSERT_EQ(rows.size(), std::variant_size_v<AgentErrorKind>);
    std::set<std::string> codes;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // This ties each row to its place, so rows must follow the variant's declaration order.
        EXPECT_EQ(rows[i].error.index(), i);
        EXPECT_EQ(agent_error_code(rows[i].error), rows[i].code);
        EXPECT_EQ(fmt_agent_error(rows[i].error), rows[i].message);
        codes.insert(rows[i].code);
    }
    // A duplicated code would collapse in the set and make this count smaller than the table.
    EXPECT_EQ(codes.size(), rows.size());
    // With its flag set, PinIncorrect adds a last-attempt warning after the plain text of the
    // table row.
    EXPECT_EQ(fmt_agent_error(err::PinIncorrect{true}),
              "PIN incorreto \xE2\x80\x94 atenção: última tentativa antes do bloqueio");
    // In both cases shown, Server formats as its third field alone, so the table row with an empty
    // message expects an empty text.
    EXPECT_EQ(fmt_agent_error(err::Server{500, "reason", "msg"}), "msg");
}
