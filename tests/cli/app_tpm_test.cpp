// The program run as a user runs it against the TPM 2.0 PKCS#11 module over a
// software TPM: two tokens behind the access broker (the e-CPF with its chain,
// the e-CNPJ alone), the fake signing service on loopback, and no
// configuration of the user's own.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/util/base64.hpp"
#include "core/x509/digest.hpp"
#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tpm_stack.hpp"
#include "tools/fake_service/fake_service.hpp"

namespace {

using tavrik_fake_service::FakeService;
using tavrik_test::EnvChanges;
using tavrik_test::ProcessResult;
using tavrik_test::TpmStack;

constexpr const char* kPfSigner = "FULANO DE TAL:12345678909";
constexpr const char* kPjSigner = "EMPRESA EXEMPLO LTDA:12345678000195";
// A run that takes longer has hung: the TPM answers within milliseconds.
constexpr std::chrono::seconds kRunTimeout{30};

std::vector<std::uint8_t> cert_bytes(std::string_view name) {
    std::ifstream in(std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_of(std::string_view name) {
    return tavrik_sign_core::util::base64_encode(cert_bytes(name));
}

std::string fingerprint(std::string_view name) {
    return tavrik_sign_core::x509::sha256_hex(cert_bytes(name));
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::string result_line(const std::string& signer) {
    return "Assinatura concluída: status=completed sequência=1 validação=valid signatário=" +
           signer + "\n";
}

// The whole tier shares one stack; the cases that lock the TPM out or stop it
// get one of their own, copied from the same seed.
class TpmTokens : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        try {
            skip_reason_ = TpmStack::missing_parts();
            if (!skip_reason_.empty())
                return;
            root_ = tavrik_test::make_temporary_folder("tavrik-tpm");
            std::filesystem::create_directories(root_ / "home" / "config");
            std::filesystem::create_directory(root_ / "seed");
            TpmStack(root_ / "seed").stop();
            shared_ = std::make_unique<TpmStack>(fresh_folder("shared"), root_ / "seed");
            std::ofstream(root_ / "lsan.supp") << "leak:libtpm2_pkcs11.so\n";
        } catch (const std::exception& failure) {
            setup_failure_ = failure.what();
        }
    }
    static void TearDownTestSuite() {
        shared_.reset();
        if (!root_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }
    void SetUp() override {
        if (!skip_reason_.empty())
            GTEST_SKIP() << "the TPM stack cannot run here: " << skip_reason_;
        ASSERT_EQ(setup_failure_, "");
    }

    static std::filesystem::path fresh_folder(const std::string& name) {
        auto folder = root_ / name;
        std::filesystem::create_directory(folder);
        return folder;
    }
    static std::unique_ptr<TpmStack> own_stack(const std::string& name) {
        return std::make_unique<TpmStack>(fresh_folder(name), root_ / "seed");
    }
    static const TpmStack& shared() { return *shared_; }

    FakeService service{tavrik_fake_service::ServiceOptions{}};

    // The program with only the stack's tokens to see, the PIN in TAVRIK_PIN.
    ProcessResult run(const TpmStack& stack, std::vector<std::string> args,
                      const EnvChanges& changes = {}) const {
        args.insert(args.begin(), TAVRIK_SIGN_BINARY);
        EnvChanges env = stack.environment();
        env["HOME"] = (root_ / "home").string();
        env["XDG_CONFIG_HOME"] = (root_ / "home" / "config").string();
        env["TAVRIK_AGENT_CONFIG"] = std::nullopt;
        env["TAVRIK_AGENT_TRUSTED"] = std::nullopt;
        env["TAVRIK_PKCS11_MODULE"] = std::nullopt;
        env["SOFTHSM2_CONF"] = std::nullopt;
        env["TAVRIK_PIN"] = stack.value("TPM_STACK_USER_PIN");
        env["NO_COLOR"] = "1";
#if defined(__SANITIZE_ADDRESS__)
        // The module is never finalised (the agent does not call C_Finalize),
        // and unloading it at exit takes away the roots of what it still
        // holds, which the leak checker would then count against the
        // program, after minutes spent on stacks it can no longer read. Kept
        // loaded from the start, the module holds its memory to the end;
        // what it loses itself (a failed C_Initialize drops its TPM context)
        // is told apart by its frames, and the checker watches everything
        // else.
        env["LD_PRELOAD"] = stack.module().string();
        env["ASAN_OPTIONS"] =
            "detect_leaks=1:abort_on_error=1:verify_asan_link_order=0:fast_unwind_on_malloc=0";
        env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + (root_ / "lsan.supp").string();
#endif
        for (const auto& [name, value] : changes) env[name] = value;
        tavrik_test::ProcessOptions options;
        options.env_changes = std::move(env);
        options.timeout = kRunTimeout;
        return tavrik_test::run_process(args, options);
    }

    std::vector<std::string> with_module(const TpmStack& stack,
                                         std::vector<std::string> args) const {
        args.insert(args.begin() + 1, {"--module", stack.module().string()});
        return args;
    }

    // `sign` of a request of its own at the fake service.
    ProcessResult sign(const TpmStack& stack, const std::string& request,
                       std::vector<std::string> extra = {}, const EnvChanges& changes = {}) {
        std::vector<std::string> args = {
            "sign", "--dev", "--yes", "--request-url",
            "tavrik-sign://sign?origin=" + service.origin() + "&request=" + request};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(stack, with_module(stack, args), changes);
    }

    // The bodies of the cancels the service received.
    std::vector<std::string> cancels() const {
        std::vector<std::string> bodies;
        for (const auto& request : service.requests())
            if (request.path.ends_with("/cancel"))
                bodies.push_back(request.body);
        return bodies;
    }

  private:
    static inline std::string skip_reason_;
    static inline std::string setup_failure_;
    static inline std::filesystem::path root_;
    static inline std::unique_ptr<TpmStack> shared_;
};

TEST_F(TpmTokens, DoctorTextShowsBothTokensWithTheirTextsTrimmed) {
    auto result = run(shared(), with_module(shared(), {"doctor"}));
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_TRUE(result.stdout_text.ends_with(
        "Módulos informados por --module: 1\n"
        "\n"
        "Tokens conectados:\n"
        "  [libtpm2_pkcs11.so] Token TPM — IBM SW   TPM (série 0000000000000000) — "
        "3 certificado(s)\n"
        "  [libtpm2_pkcs11.so] Token TPM 2 — IBM SW   TPM (série 0000000000000000) — "
        "1 certificado(s)\n"))
        << result.stdout_text;
    EXPECT_EQ(result.stdout_text.find('\0'), std::string::npos);
}

TEST_F(TpmTokens, DoctorJsonReportsEachTokenFieldByField) {
    auto result = run(shared(), with_module(shared(), {"doctor", "--json"}));
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    const auto doc = nlohmann::json::parse(result.stdout_text);
    const std::string module = shared().module().string();
    EXPECT_EQ(doc["modules_found"],
              (nlohmann::json::parse(R"([{"name": "libtpm2_pkcs11.so", "path": ")" + module +
                                     R"(", "test_only": false}])")));
    EXPECT_EQ(doc["modules_missing"], nlohmann::json::array());
    ASSERT_EQ(doc["tokens"].size(), 2u) << result.stdout_text;
    struct Expected {
        const char* label;
        std::uint64_t certificates;
    };
    const Expected expected[] = {{"Token TPM", 3}, {"Token TPM 2", 1}};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].label);
        const auto& token = doc["tokens"][i];
        EXPECT_EQ(token["label"].get<std::string>(), expected[i].label);
        EXPECT_EQ(token["certificates"], expected[i].certificates);
        EXPECT_EQ(token["manufacturer"].get<std::string>(), "IBM");
        EXPECT_EQ(token["model"].get<std::string>(), "SW   TPM");
        EXPECT_EQ(token["serial"].get<std::string>(), "0000000000000000");
        EXPECT_EQ(token["module"].get<std::string>(), module);
        EXPECT_EQ(token["module_name"].get<std::string>(), "libtpm2_pkcs11.so");
        EXPECT_TRUE(token["slot_id"].is_number_unsigned());
        EXPECT_EQ(token["login_required"], true);
        EXPECT_EQ(token["user_pin_locked"], false);
        EXPECT_EQ(token["user_pin_final_try"], false);
        EXPECT_EQ(token["user_pin_count_low"], false);
    }
    EXPECT_NE(doc["tokens"][0]["slot_id"], doc["tokens"][1]["slot_id"]);
}

TEST_F(TpmTokens, ListTextShowsBothHoldersEachWithTheChainOfItsToken) {
    auto result = run(shared(), with_module(shared(), {"list"}));
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text,
              " 1. EMPRESA EXEMPLO LTDA  12.345.678/0001-95  (e-CNPJ)\n"
              "    emissor: AC Tavrik Teste v1  válido até 2126-11-21  (válido)\n"
              "    token: Token TPM 2  objeto: Chave PJ  cadeia: 0  id: " +
                  fingerprint("ecnpj.der").substr(0, 16) +
                  "\n"
                  " 2. FULANO DE TAL  ***.456.789-**  (e-CPF)\n"
                  "    emissor: AC Tavrik Teste v1  válido até 2126-11-21  (válido)\n"
                  "    token: Token TPM  objeto: Chave PF  cadeia: 2  id: " +
                  fingerprint("ecpf.der").substr(0, 16) + "\n");
    EXPECT_EQ(result.stderr_text, "");
}

TEST_F(TpmTokens, ListJsonLocatesEachKeyOnItsToken) {
    auto result = run(shared(), with_module(shared(), {"list", "--json"}));
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    const auto doc = nlohmann::json::parse(result.stdout_text);
    ASSERT_EQ(doc.size(), 2u);
    struct Expected {
        const char* cert;
        const char* token;
        const char* key_id;
        const char* label;
        nlohmann::json chain;
    };
    // The import tool stores the identifier it is given as text: "01" is
    // the two bytes 0x30 0x31.
    const Expected expected[] = {
        {"ecnpj.der", "Token TPM 2", "MDI=", "Chave PJ", nlohmann::json::array()},
        {"ecpf.der", "Token TPM", "MDE=", "Chave PF",
         nlohmann::json{base64_of("intermediate-ca.der"), base64_of("root-ca.der")}},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].cert);
        const auto& record = doc[i];
        EXPECT_EQ(record["id"], fingerprint(expected[i].cert));
        EXPECT_EQ(record["der"], base64_of(expected[i].cert));
        EXPECT_EQ(record["chain_der"], expected[i].chain);
        const auto& location = record["location"];
        EXPECT_EQ(location["kind"], "pkcs11");
        EXPECT_EQ(location["module"], shared().module().string());
        EXPECT_EQ(location["token_label"], expected[i].token);
        EXPECT_EQ(location["key_id"], expected[i].key_id);
        EXPECT_EQ(location["label"], expected[i].label);
    }
}

// A whole signing on each token: the certificate the selector names is the
// one the service receives and checks the signature against.
TEST_F(TpmTokens, SignWithCertSignsWithTheChosenCertificate) {
    struct Case {
        std::string selector;
        std::string signer;
    };
    const Case cases[] = {
        {"12345678909", kPfSigner},
        {"12345678000195", kPjSigner},
        {fingerprint("ecpf.der").substr(0, 16), kPfSigner},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selector);
        const std::string request = "req-" + std::to_string(++round);
        auto result = sign(shared(), request, {"--cert", c.selector});
        ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
        EXPECT_EQ(result.stdout_text, result_line(c.signer));
        bool verified = false;
        for (const auto& sent : service.requests())
            if (contains(sent.path, request) && sent.signature_verified)
                verified = *sent.signature_verified;
        EXPECT_TRUE(verified);
    }
    EXPECT_EQ(cancels(), std::vector<std::string>{});
}

TEST_F(TpmTokens, SignWithoutCertListsBothCertificatesAndCancels) {
    auto result = sign(shared(), "req-choice");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.stderr_text.ends_with(
        "Há 2 certificados; escolha um com --cert:\nError: nenhum certificado selecionado\n"))
        << result.stderr_text;
    EXPECT_TRUE(result.stdout_text.starts_with(" 1. EMPRESA EXEMPLO LTDA  ")) << result.stdout_text;
    EXPECT_TRUE(contains(result.stdout_text, "\n 2. FULANO DE TAL  ")) << result.stdout_text;
    EXPECT_EQ(cancels(), std::vector<std::string>{R"({"reason":"certificate_not_found"})"});
}

// One wrong PIN only: the TPM counts it against its lockout threshold, which
// the whole shared stack lives with.
TEST_F(TpmTokens, WrongPinIsRefusedWithoutCancel) {
    auto result =
        sign(shared(), "req-wrong-pin", {"--cert", "12345678909"}, {{"TAVRIK_PIN", "9999"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_TRUE(result.stderr_text.ends_with("Error: PIN incorreto [pin_incorrect]\n"))
        << result.stderr_text;
    EXPECT_EQ(cancels(), std::vector<std::string>{});
}

// Without --module the module named in TAVRIK_PKCS11_MODULE is found, under
// its canonical path, beside whatever drivers this machine has installed.
TEST_F(TpmTokens, ModuleFromTheEnvironmentIsDiscovered) {
    const auto softhsm_conf = fresh_folder("softhsm") / "softhsm2.conf";
    std::ofstream(softhsm_conf) << "directories.tokendir = " << softhsm_conf.parent_path().string()
                                << "\n";
    const EnvChanges discovery = {
        {"TAVRIK_PKCS11_MODULE", shared().module().string()},
        // The machine's own SoftHSM2 tokens stay out of the listing.
        {"SOFTHSM2_CONF", softhsm_conf.string()},
        // The machine's other drivers leave allocations whose stacks cannot
        // be read once they are unloaded, so no suppression can name them.
        {"ASAN_OPTIONS", "detect_leaks=0:verify_asan_link_order=0"},
    };
    const std::string canonical = std::filesystem::canonical(shared().module()).string();

    auto list = run(shared(), {"list", "--json"}, discovery);
    ASSERT_EQ(list.exit_status, 0) << list.stderr_text;
    const auto records = nlohmann::json::parse(list.stdout_text);
    ASSERT_EQ(records.size(), 2u) << list.stdout_text;
    for (const auto& record : records) EXPECT_EQ(record["location"]["module"], canonical);

    auto doctor = run(shared(), {"doctor", "--json"}, discovery);
    ASSERT_EQ(doctor.exit_status, 0) << doctor.stderr_text;
    const auto doc = nlohmann::json::parse(doctor.stdout_text);
    ASSERT_FALSE(doc["modules_found"].empty());
    EXPECT_EQ(doc["modules_found"][0]["name"], "configurado (TAVRIK_PKCS11_MODULE)");
    EXPECT_EQ(doc["modules_found"][0]["path"], canonical);
    std::vector<std::string> labels;
    for (const auto& token : doc["tokens"])
        if (token["module"] == canonical)
            labels.push_back(token["label"]);
    EXPECT_EQ(labels, (std::vector<std::string>{"Token TPM", "Token TPM 2"}));
}

// The TPM's own dictionary-attack protection: after as many wrong PINs as it
// allows, even the right one is refused, and the agent gives the request up.
TEST_F(TpmTokens, TpmLockoutGivesPinLockedAndCancels) {
    auto stack = own_stack("lockout");
    const auto pids = stack->process_ids();
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto wrong = sign(*stack, "req-wrong-" + std::to_string(attempt), {"--cert", "12345678909"},
                          {{"TAVRIK_PIN", "9999"}});
        EXPECT_EQ(wrong.exit_status, 1);
        EXPECT_TRUE(wrong.stderr_text.ends_with("Error: PIN incorreto [pin_incorrect]\n"))
            << wrong.stderr_text;
    }
    EXPECT_EQ(cancels(), std::vector<std::string>{});

    auto locked = sign(*stack, "req-locked", {"--cert", "12345678909"});
    EXPECT_EQ(locked.exit_status, 1);
    EXPECT_EQ(locked.stdout_text, "");
    EXPECT_TRUE(locked.stderr_text.ends_with(
        "Error: PIN bloqueado; desbloqueie o token com o software do fabricante [pin_locked]\n"))
        << locked.stderr_text;
    EXPECT_EQ(cancels(), std::vector<std::string>{R"({"reason":"pin_locked"})"});

    // Stopping the stack ends every process it started.
    stack->stop();
    for (int pid : pids) EXPECT_FALSE(tavrik_test::process_running(pid)) << pid;
}

// Stopping shuts the TPM down in order first: started again from the state it
// left, the TPM has counted no failed authorisation, although the signing
// used a key under its dictionary-attack protection.
TEST_F(TpmTokens, StoppedTpmStartsAgainWithoutALockoutCount) {
    auto first = own_stack("orderly-1");
    auto signed_once = sign(*first, "req-orderly", {"--cert", "12345678909"});
    ASSERT_EQ(signed_once.exit_status, 0) << signed_once.stderr_text;
    first->stop();

    TpmStack again(fresh_folder("orderly-2"), first->folder());
    EnvChanges env = again.environment();
    env["TPM2TOOLS_TCTI"] = again.value("TPM2_PKCS11_TCTI");
    auto properties = tavrik_test::run_process(
        {tavrik_test::find_program("tpm2_getcap"), "properties-variable"}, env);
    ASSERT_EQ(properties.exit_status, 0) << properties.stderr_text;
    EXPECT_TRUE(contains(properties.stdout_text, "TPM2_PT_LOCKOUT_COUNTER: 0x0\n"))
        << properties.stdout_text;
}

TEST_F(TpmTokens, TpmStoppedBeforeListFailsAtOnce) {
    auto stack = own_stack("stopped-list");
    stack->stop_tpm();
    auto result = run(*stack, with_module(*stack, {"list"}));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_TRUE(contains(result.stderr_text, "falha ao carregar o módulo PKCS#11 " +
                                                 stack->module().string() +
                                                 ": Function::Initialize: PKCS11 error: "))
        << result.stderr_text;
    EXPECT_TRUE(result.stderr_text.ends_with("Error: nenhum token ou cartão conectado\n"))
        << result.stderr_text;
}

// The listing that chooses the certificate finds no token: nothing was
// prepared, so nothing is cancelled.
TEST_F(TpmTokens, TpmStoppedBeforeSignFailsAtOnce) {
    auto stack = own_stack("stopped-sign");
    stack->stop_tpm();
    auto result = sign(*stack, "req-stopped", {"--cert", "12345678909"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_TRUE(
        result.stderr_text.ends_with("Error: nenhum token ou cartão conectado [no_token]\n"))
        << result.stderr_text;
    EXPECT_EQ(cancels(), std::vector<std::string>{});
}

}  // namespace
