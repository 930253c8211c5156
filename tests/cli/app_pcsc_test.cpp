// `tavrik-sign` run as a user runs it against OpenSC's module over PC/SC: a
// pcscd of the test's own, vsmartcard-vpcd's virtual reader, and a virtual
// PIV card holding the e-CPF and its key.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/x509/digest.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tools/fake_service/fake_service.hpp"

namespace {

using tavrik_fake_service::FakeService;
using tavrik_test::EnvChanges;
using tavrik_test::ProcessResult;

constexpr const char* kPin = "123456";
constexpr const char* kWrongPin = "654321";
constexpr const char* kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
// What OpenSC makes of the card: the label is the certificate's common name, the
// serial number is the hexadecimal of the last eight bytes of the card holder
// identifier's GUID ("tavrik-piv-card1").
constexpr const char* kTokenLabel = "FULANO DE TAL:12345678909";
constexpr const char* kTokenSerial = "69762d6361726431";

std::filesystem::path cert_file(std::string_view name) {
    return std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name;
}

std::string fingerprint_prefix(std::string_view name) {
    std::ifstream in(cert_file(name), std::ios::binary);
    std::vector<std::uint8_t> der{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    return tavrik_sign_core::x509::sha256_hex(der).substr(0, 16);
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

enum class Card { Normal, Blank, Unknown };

class PcscStack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/sbin/pcscd") || !std::filesystem::exists(kVpcdDriver))
            GTEST_SKIP() << "pcscd or vsmartcard-vpcd is not installed";
        folder_ = tavrik_test::make_temporary_folder("tavrik-pcsc");
        auto started = tavrik_test::run_process({"/bin/bash", TAVRIK_PCSC_STACK_SCRIPT, "start",
                                                 folder_.string(), TAVRIK_PCSCD_SANDBOX},
                                                EnvChanges{});
        ASSERT_EQ(started.exit_status, 0) << started.stderr_text << started.stdout_text;
        std::ifstream env(folder_ / "stack.env");
        for (std::string line; std::getline(env, line);) {
            const auto equals = line.find('=');
            stack_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        ASSERT_TRUE(stack_.contains("VPCD_PORT"));
    }

    void TearDown() override {
        card_.reset();
        if (!folder_.empty()) {
            tavrik_test::run_process(
                {"/bin/bash", TAVRIK_PCSC_STACK_SCRIPT, "stop", folder_.string()});
            std::filesystem::remove_all(folder_);
        }
    }

    // Puts a card into the reader and waits until OpenSC's module sees it.
    void insert_card(Card kind, int tries = 3) {
        std::vector<std::string> argv = {TAVRIK_VIRTUAL_PIV_CARD, "--port", stack_["VPCD_PORT"],
                                         "--tries", std::to_string(tries)};
        if (kind == Card::Unknown) {
            argv.insert(argv.end(), {"--mode", "unknown"});
        } else {
            argv.insert(argv.end(), {"--pin", kPin});
            if (kind == Card::Blank)
                argv.insert(argv.end(), {"--mode", "blank"});
            else
                argv.insert(argv.end(), {"--certificate", cert_file("ecpf.der").string(), "--key",
                                         cert_file("ecpf.key.pem").string()});
        }
        card_.emplace(argv, EnvChanges{}, folder_ / "card.log");
        // pcscd looks for a card a few times a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!contains(reader_state(), "Yes")) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << reader_state();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // OpenSC's list of readers, a card marked "Yes" in the first one.
    std::string reader_state() {
        return tavrik_test::run_process(
                   {tavrik_test::find_program("opensc-tool"), "--list-readers"},
                   stack_environment())
            .stdout_text;
    }

    EnvChanges stack_environment() const {
        return {{"PCSCLITE_CSOCK_NAME", stack_.at("PCSCLITE_CSOCK_NAME")},
                {"OPENSC_CONF", stack_.at("OPENSC_CONF")}};
    }

    // Only this stack and this module: nothing of the user's configuration.
    EnvChanges environment(EnvChanges changes = {}) const {
        EnvChanges env = stack_environment();
        env["XDG_CONFIG_HOME"] = (folder_ / "config").string();
        env["HOME"] = folder_.string();
        env["TAVRIK_AGENT_CONFIG"] = std::nullopt;
        env["TAVRIK_AGENT_TRUSTED"] = std::nullopt;
        env["TAVRIK_PKCS11_MODULE"] = std::nullopt;
        env["SOFTHSM2_CONF"] = std::nullopt;
        env["TAVRIK_PIN"] = kPin;
        env["NO_COLOR"] = "1";
        // The module and the PC/SC library it loads are never finalised, so
        // what they allocate stays allocated at exit. The leak checker could
        // only tell those allocations from the agent's with the full unwinder,
        // which makes every run under the sanitizers take half a minute in
        // OpenSC's many allocations; in a sanitizer build these runs are
        // checked for memory errors, not for leaks.
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
        for (auto& [name, value] : changes) env[name] = value;
        return env;
    }

    ProcessResult tavrik(std::vector<std::string> args, EnvChanges changes = {}) const {
        args.insert(args.begin(), {TAVRIK_SIGN_BINARY});
        args.insert(args.begin() + 2, {"--module", TAVRIK_OPENSC_MODULE});
        tavrik_test::ProcessOptions options;
        options.env_changes = environment(std::move(changes));
        options.timeout = std::chrono::seconds(30);
        return tavrik_test::run_process(args, options);
    }

    ProcessResult sign(FakeService& service, EnvChanges changes = {}) const {
        return tavrik({"sign", "--dev", "--yes", "--request-url",
                       "tavrik-sign://sign?origin=" + service.origin() + "&request=req-0001"},
                      std::move(changes));
    }

    std::string summary(const FakeService& service) const {
        return "Servidor: " + service.origin() +
               "\nDocumento: contrato-de-demonstracao.pdf (versão 1)\n"
               "Projeto: Projeto de demonstração\nUsuário: Usuária de demonstração\n"
               "Significado: Aprovação do documento\n";
    }

    static bool signature_verified(const FakeService& service) {
        for (const auto& request : service.requests()) {
            if (request.signature_verified)
                return *request.signature_verified;
        }
        return false;
    }

    std::filesystem::path folder_;
    std::map<std::string, std::string> stack_;
    std::optional<tavrik_test::BackgroundProcess> card_;
};

// OpenSC labels a card without certificates after its application.
std::string blank_token_line() {
    return std::string("  [opensc-pkcs11.so] PIV_II — piv_II PKCS#15 emulated (série ") +
           kTokenSerial + ") — 0 certificado(s)\n";
}

std::string token_line(int certificates, std::string_view pin_state = "") {
    return std::string("  [opensc-pkcs11.so] ") + kTokenLabel +
           " — piv_II PKCS#15 emulated (série " + kTokenSerial + ") — " +
           std::to_string(certificates) + " certificado(s)" + std::string(pin_state) + "\n";
}

// What doctor shows after the list of drivers.
std::string tokens_part(const std::string& doctor) {
    const auto at = doctor.find("Tokens conectados:\n");
    return at == std::string::npos ? doctor : doctor.substr(at);
}

TEST_F(PcscStack, DoctorShowsTheCardAsOpenScNamesIt) {
    insert_card(Card::Normal);
    auto text = tavrik({"doctor"});
    ASSERT_EQ(text.exit_status, 0) << text.stderr_text;
    EXPECT_EQ(tokens_part(text.stdout_text), "Tokens conectados:\n" + token_line(1));
    EXPECT_EQ(text.stderr_text, "");

    auto json = tavrik({"doctor", "--json"});
    ASSERT_EQ(json.exit_status, 0) << json.stderr_text;
    const auto tokens = nlohmann::json::parse(json.stdout_text)["tokens"];
    EXPECT_EQ(tokens, nlohmann::json::parse(std::string(R"([{
        "certificates": 1, "label": ")") + kTokenLabel +
                                            R"(", "login_required": true,
        "manufacturer": "piv_II", "model": "PKCS#15 emulated",
        "module": ")" + TAVRIK_OPENSC_MODULE +
                                            R"(", "module_name": "opensc-pkcs11.so",
        "serial": ")" + kTokenSerial + R"(", "slot_id": 0, "user_pin_count_low": false,
        "user_pin_final_try": false, "user_pin_locked": false}])"));
}

TEST_F(PcscStack, ListShowsTheCertificateOfTheAuthenticationSlot) {
    insert_card(Card::Normal);
    auto result = tavrik({"list"});
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    // The card holds no CA certificate, so the chain is empty.
    EXPECT_EQ(result.stdout_text,
              std::string(" 1. FULANO DE TAL  ***.456.789-**  (e-CPF)\n"
                          "    emissor: AC Tavrik Teste v1  válido até 2126-11-21  (válido)\n"
                          "    token: ") +
                  kTokenLabel + "  objeto: Certificate for PIV Authentication  cadeia: 0  id: " +
                  fingerprint_prefix("ecpf.der") + "\n");
    EXPECT_EQ(result.stderr_text, "");
}

TEST_F(PcscStack, SignGoesThroughTheCardAndTheServiceVerifiesIt) {
    insert_card(Card::Normal);
    FakeService service{tavrik_fake_service::ServiceOptions{}};
    auto result = sign(service);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stderr_text, summary(service));
    EXPECT_EQ(result.stdout_text,
              std::string("Assinatura concluída: status=completed sequência=1 validação=valid "
                          "signatário=") +
                  kTokenLabel + "\n");
    EXPECT_TRUE(signature_verified(service));
}

// Three tries: two wrong PINs leave the last one, the third blocks the card,
// and from then on even the right PIN meets the blocked card.
TEST_F(PcscStack, WrongPinsCountDownToTheBlockedCard) {
    insert_card(Card::Normal, 3);
    struct Step {
        const char* pin;
        std::string error;
        // Nothing when no cancel is expected.
        const char* cancel_reason;
        std::string pin_state;
    };
    const Step steps[] = {
        {kWrongPin, "Error: PIN incorreto [pin_incorrect]\n", nullptr, ""},
        {kWrongPin,
         "Error: PIN incorreto — atenção: última tentativa antes do bloqueio [pin_incorrect]\n",
         nullptr, " — última tentativa de PIN"},
        {kWrongPin, "Error: PIN incorreto [pin_incorrect]\n", nullptr, " — PIN BLOQUEADO"},
        {kPin,
         "Error: PIN bloqueado; desbloqueie o token com o software do fabricante "
         "[pin_locked]\n",
         "pin_locked", " — PIN BLOQUEADO"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.error);
        FakeService service{tavrik_fake_service::ServiceOptions{}};
        auto result = sign(service, {{"TAVRIK_PIN", step.pin}});
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.stdout_text, "");
        EXPECT_EQ(result.stderr_text, summary(service) + step.error);
        // A wrong PIN leaves the operation open for another try; the blocked
        // card ends it.
        const auto requests = service.requests();
        ASSERT_FALSE(requests.empty());
        if (step.cancel_reason == nullptr) {
            EXPECT_TRUE(requests.back().path.ends_with("/certificate")) << requests.back().path;
        } else {
            EXPECT_TRUE(requests.back().path.ends_with("/cancel")) << requests.back().path;
            EXPECT_EQ(requests.back().body,
                      std::string(R"({"reason":")") + step.cancel_reason + "\"}");
        }

        auto doctor = tavrik({"doctor"});
        EXPECT_EQ(tokens_part(doctor.stdout_text),
                  "Tokens conectados:\n" + token_line(1, step.pin_state));
    }
}

TEST_F(PcscStack, BlankCardIsATokenWithoutCertificates) {
    insert_card(Card::Blank);
    auto doctor = tavrik({"doctor"});
    ASSERT_EQ(doctor.exit_status, 0) << doctor.stderr_text;
    EXPECT_EQ(tokens_part(doctor.stdout_text), "Tokens conectados:\n" + blank_token_line());

    auto list = tavrik({"list"});
    EXPECT_EQ(list.exit_status, 0) << list.stderr_text;
    EXPECT_EQ(list.stdout_text, "Nenhum certificado com chave privada encontrado.\n");

    FakeService service{tavrik_fake_service::ServiceOptions{}};
    auto result = sign(service);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stderr_text, summary(service) + "Error: nenhum certificado selecionado\n");
}

// An empty reader, and a card that no driver of OpenSC's knows, both leave
// the module without a token.
TEST_F(PcscStack, EmptyReaderAndUnknownCardShowNoToken) {
    for (bool unknown_card : {false, true}) {
        SCOPED_TRACE(unknown_card);
        if (unknown_card)
            insert_card(Card::Unknown);
        auto doctor = tavrik({"doctor"});
        ASSERT_EQ(doctor.exit_status, 0) << doctor.stderr_text;
        EXPECT_EQ(tokens_part(doctor.stdout_text),
                  "Tokens conectados:\n  (nenhum token presente nos módulos carregados)\n");

        auto list = tavrik({"list"});
        EXPECT_EQ(list.exit_status, 1);
        EXPECT_EQ(list.stdout_text, "");
        EXPECT_EQ(list.stderr_text, "Error: nenhum token ou cartão conectado\n");

        FakeService service{tavrik_fake_service::ServiceOptions{}};
        auto result = sign(service);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.stderr_text,
                  summary(service) + "Error: nenhum token ou cartão conectado [no_token]\n");
        // Nothing was listed, so nothing is cancelled: the request was only read.
        EXPECT_EQ(service.requests().size(), 1u);
    }
}

}  // namespace
