// `tavrik-sign list` run as a user runs it, against private SoftHSM2 tokens,
// with no configuration of the user's own in the way.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/app.hpp"
#include "core/pkcs11/module.hpp"
#include "core/util/base64.hpp"
#include "core/x509/digest.hpp"
#include "tests/fake_pkcs11/fake_control.hpp"
#include "tests/support/process.hpp"
#include "tests/support/softhsm_token.hpp"

namespace {

using tavrik_test::ProcessResult;
using tavrik_test::SoftHsmTokens;

std::filesystem::path cert_file(std::string_view name) {
    return std::filesystem::path(TAVRIK_TEST_DATA_DIR) / "certs" / name;
}

std::vector<std::uint8_t> file_bytes(std::string_view name) {
    std::ifstream in(cert_file(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string base64_of(std::string_view name) {
    return tavrik_sign_core::util::base64_encode(file_bytes(name));
}

std::string fingerprint(std::string_view name) {
    return tavrik_sign_core::x509::sha256_hex(file_bytes(name));
}

class ListCommand : public ::testing::Test {
  protected:
    SoftHsmTokens tokens;

    // The program with only these tokens to see: configuration and discovery
    // pointed into the test's folder, nothing inherited from the user.
    ProcessResult list(std::vector<std::string> args,
                       std::optional<std::string> env_module = std::nullopt) {
        args.insert(args.begin(), {TAVRIK_SIGN_BINARY, "list"});
        auto env = tokens.environment();
        env["XDG_CONFIG_HOME"] = (tokens.folder() / "config").string();
        env["HOME"] = tokens.folder().string();
        env["TAVRIK_AGENT_CONFIG"] = std::nullopt;
        env["TAVRIK_PKCS11_MODULE"] = env_module;
        env["NO_COLOR"] = "1";
        // Real modules are never finalised, so what they allocate while being
        // initialised and asked for their slots outlives them; in a sanitizer
        // build the leak checker is told so, and only for those calls.
        env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0";
        env["LSAN_OPTIONS"] = "suppressions=" + leak_suppressions().string();
        // Without --module the drivers installed on this machine are loaded as
        // well; some of them leave allocations whose stacks cannot be read once
        // the library is unloaded, so no suppression can name them.
        if (std::find(args.begin(), args.end(), "--module") == args.end())
            env["ASAN_OPTIONS"] = "detect_leaks=0";
        return tavrik_test::run_process(args, env);
    }
    std::filesystem::path leak_suppressions() {
        auto file = tokens.folder() / "lsan.supp";
        std::ofstream(file) << "leak:load_module_context\nleak:list_slots\nleak:slots_with_token\n";
        return file;
    }
    std::vector<std::string> with_module(std::vector<std::string> args = {}) {
        args.insert(args.begin(), {"--module", tokens.module().string()});
        return args;
    }

    // An e-CPF and an e-CNPJ with their keys and their chain on one token.
    void load_icp_token() {
        tokens.add_token("Token ICP");
        tokens.import_certificate("Token ICP", cert_file("ecpf.der"), "01", "Certificado PF");
        tokens.import_private_key("Token ICP", cert_file("ecpf.key.pem"), "01", "Chave PF");
        tokens.import_certificate("Token ICP", cert_file("ecnpj.der"), "02", "Certificado PJ");
        tokens.import_private_key("Token ICP", cert_file("ecnpj.key.pem"), "02", "Chave PJ");
        tokens.import_certificate("Token ICP", cert_file("intermediate-ca.der"), "", "AC");
        tokens.import_certificate("Token ICP", cert_file("root-ca.der"), "", "Raiz");
    }
};

TEST_F(ListCommand, TextListsBothHoldersWithTheirChain) {
    load_icp_token();
    auto result = list(with_module());
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stdout_text,
              " 1. EMPRESA EXEMPLO LTDA  12.345.678/0001-95  (e-CNPJ)\n"
              "    emissor: AC Tavrik Teste v1  válido até 2126-11-21  (válido)\n"
              "    token: Token ICP  objeto: Certificado PJ  cadeia: 2  id: " +
                  fingerprint("ecnpj.der").substr(0, 16) +
                  "\n"
                  " 2. FULANO DE TAL  ***.456.789-**  (e-CPF)\n"
                  "    emissor: AC Tavrik Teste v1  válido até 2126-11-21  (válido)\n"
                  "    token: Token ICP  objeto: Certificado PF  cadeia: 2  id: " +
                  fingerprint("ecpf.der").substr(0, 16) + "\n");
    EXPECT_EQ(result.stderr_text, "");
}

// The token's texts are shown, never obeyed by the terminal; JSON keeps its
// own escaping.
TEST_F(ListCommand, TokenTextsReachTheTerminalEscaped) {
    const std::string token = "Token\x1b[2J";
    const std::string object = "PF\x1b]0;x\x07\r\nfim\t\u202egpj.exe\x0e";
    tokens.add_token(token);
    tokens.import_certificate(token, cert_file("ecpf.der"), "01", object);
    tokens.import_private_key(token, cert_file("ecpf.key.pem"), "01", "Chave");

    auto text = list(with_module());
    ASSERT_EQ(text.exit_status, 0) << text.stderr_text;
    EXPECT_NE(text.stdout_text.find("\n    token: Token\\x1b[2J  objeto: "
                                    "PF\\x1b]0;x\\x07\\r\\nfim\\t\\u{202e}gpj.exe\\x0e  "
                                    "cadeia: 0  id: "),
              std::string::npos)
        << text.stdout_text;
    EXPECT_EQ(text.stdout_text.find_first_of("\x1b\x07\r\t\x0e"), std::string::npos);
    EXPECT_EQ(text.stdout_text.find("\u202e"), std::string::npos);
    EXPECT_EQ(text.stderr_text, "");

    auto json = list(with_module({"--json"}));
    ASSERT_EQ(json.exit_status, 0) << json.stderr_text;
    const auto location = nlohmann::json::parse(json.stdout_text)[0]["location"];
    EXPECT_EQ(location["token_label"], token);
    EXPECT_EQ(location["label"], object);
}

// A parent may hand down its standard output in non-blocking mode: a full
// pipe is waited on, not taken for a failed write, however slowly it is read.
TEST_F(ListCommand, NonBlockingStandardOutputGetsTheWholeReport) {
    // Labels long enough that the report is far more than a pipe holds.
    const std::string pf(60'000, 'f');
    const std::string pj(60'000, 'j');
    tokens.add_token("Token ICP");
    tokens.import_certificate("Token ICP", cert_file("ecpf.der"), "01", pf);
    tokens.import_private_key("Token ICP", cert_file("ecpf.key.pem"), "01", "Chave PF");
    tokens.import_certificate("Token ICP", cert_file("ecnpj.der"), "02", pj);
    tokens.import_private_key("Token ICP", cert_file("ecnpj.key.pem"), "02", "Chave PJ");

    auto env = tokens.environment();
    env["XDG_CONFIG_HOME"] = (tokens.folder() / "config").string();
    env["HOME"] = tokens.folder().string();
    env["TAVRIK_AGENT_CONFIG"] = std::nullopt;
    env["TAVRIK_PKCS11_MODULE"] = std::nullopt;
    tavrik_test::ProcessOptions options;
    options.env_changes = env;
    options.nonblocking_stdout = true;
    options.read_delay = std::chrono::milliseconds(300);
    auto result = tavrik_test::run_process(
        {TAVRIK_SIGN_BINARY, "list", "--json", "--module", tokens.module().string()}, options);
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    EXPECT_EQ(result.stderr_text, "");
    const auto records = nlohmann::json::parse(result.stdout_text);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["location"]["label"], pj);
    EXPECT_EQ(records[1]["location"]["label"], pf);
}

TEST_F(ListCommand, JsonReadsBackFieldByField) {
    load_icp_token();
    auto result = list(with_module({"--json"}));
    ASSERT_EQ(result.exit_status, 0) << result.stderr_text;
    auto doc = nlohmann::json::parse(result.stdout_text);
    ASSERT_EQ(doc.size(), 2u);

    const auto& pf = doc[1];
    EXPECT_EQ(pf["id"], fingerprint("ecpf.der"));
    EXPECT_EQ(pf["provider"], "pkcs11");
    EXPECT_EQ(pf["der"], base64_of("ecpf.der"));
    EXPECT_EQ(pf["chain_der"],
              (nlohmann::json{base64_of("intermediate-ca.der"), base64_of("root-ca.der")}));
    const auto& info = pf["info"];
    EXPECT_EQ(info["name"], "FULANO DE TAL");
    EXPECT_EQ(info["common_name"], "FULANO DE TAL:12345678909");
    EXPECT_EQ(info["issuer_common_name"], "AC Tavrik Teste v1");
    EXPECT_EQ(info["cpf"], "12345678909");
    EXPECT_TRUE(info["cnpj"].is_null());
    EXPECT_EQ(info["fingerprint_sha256"], fingerprint("ecpf.der"));
    EXPECT_EQ(info["not_after"], "2126-11-21T19:44:30Z");
    EXPECT_EQ(info["is_ca"], false);
    EXPECT_EQ(info["can_sign"], true);
    const auto& location = pf["location"];
    EXPECT_EQ(location["kind"], "pkcs11");
    EXPECT_EQ(location["module"], tokens.module().string());
    EXPECT_TRUE(location["slot_id"].is_number_unsigned());
    EXPECT_EQ(location["token_label"], "Token ICP");
    EXPECT_EQ(location["key_id"], "AQ==");
    EXPECT_EQ(location["label"], "Certificado PF");

    EXPECT_EQ(doc[0]["info"]["cnpj"], "12345678000195");
    EXPECT_EQ(doc[0]["location"]["key_id"], "Ag==");
}

// The module path is written into the JSON as text. One that is not UTF-8
// cannot be, and the command fails before it writes any byte of the
// document; the text listing, which does not show the path, is unaffected.
TEST_F(ListCommand, JsonOfAModulePathThatIsNotUnicodeLeavesStandardOutputEmpty) {
    load_icp_token();
    const auto link = tokens.folder() / "m\xff.so";
    std::filesystem::create_symlink(tokens.module(), link);

    auto json = list({"--module", link.string(), "--json"});
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_EQ(json.stdout_text, "");
    EXPECT_EQ(json.stderr_text, "Error: path contains invalid UTF-8 characters\n");

    auto text = list({"--module", link.string()});
    EXPECT_EQ(text.exit_status, 0) << text.stderr_text;
    EXPECT_NE(text.stdout_text.find(" 2. FULANO DE TAL  "), std::string::npos);
}

TEST_F(ListCommand, ModuleOptionReplacesDiscovery) {
    load_icp_token();
    const std::string discovered = tokens.module().string();
    // Discovery alone finds the token through the environment variable ...
    auto found = list({}, discovered);
    ASSERT_EQ(found.exit_status, 0) << found.stderr_text;
    EXPECT_NE(found.stdout_text.find("FULANO DE TAL"), std::string::npos);
    // ... and --module leaves discovery out entirely.
    auto replaced = list({"--module", (tokens.folder() / "absent.so").string()}, discovered);
    EXPECT_EQ(replaced.exit_status, 1);
    EXPECT_EQ(replaced.stdout_text, "");
    EXPECT_NE(replaced.stderr_text.find("Error: nenhum token ou cartão conectado\n"),
              std::string::npos);
}

TEST_F(ListCommand, NoInitialisedTokenIsNoTokenWithStatusOne) {
    auto result = list(with_module({"--json"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.stdout_text, "");
    EXPECT_EQ(result.stderr_text, "Error: nenhum token ou cartão conectado\n");
}

TEST_F(ListCommand, TokenWithoutUsableCertificatesIsAnEmptyListing) {
    tokens.add_token("So AC");
    tokens.import_certificate("So AC", cert_file("root-ca.der"), "", "Raiz");
    auto text = list(with_module());
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_EQ(text.stdout_text, "Nenhum certificado com chave privada encontrado.\n");
    auto json = list(with_module({"--json"}));
    EXPECT_EQ(json.exit_status, 0);
    EXPECT_EQ(json.stdout_text, "[]\n");
}

// Running out of memory is an error of the command, reported as any other,
// not an abort. The listing runs in a child process whose address space is
// capped a little above what it holds, against a fake token whose object
// announces the largest values the agent sets room aside for.
TEST(ListOutOfMemory, IsAnErrorOfTheCommandWithStatusOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator reports and aborts instead of throwing";
#else
    fake_pkcs11::FakeModule fake(TAVRIK_FAKE_PKCS11_MODULE);
    auto object = fake_pkcs11::certificate_object({0x30, 0x00}, {0x01}, "grande");
    for (auto type : {tavrik_sign_core::pkcs11::CKA_VALUE, tavrik_sign_core::pkcs11::CKA_ID,
                      tavrik_sign_core::pkcs11::CKA_LABEL})
        object.announced_lengths[type] = tavrik_sign_core::pkcs11::kMaxModuleBufferBytes;
    fake.add_token(1).objects.push_back(object);

    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        std::ifstream status("/proc/self/status");
        std::string line;
        unsigned long held_kib = 0;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:"))
                held_kib = std::stoul(line.substr(7));
        const rlim_t cap = (held_kib + 16 * 1024) * 1024;  // 16 MiB more
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(3);
        std::string program = "tavrik-sign", verb = "list", option = "--module",
                    module = fake.path().string();
        char* argv[] = {program.data(), verb.data(), option.data(), module.data(), nullptr};
        // What escapes ends the child as it would end the program: abnormally.
        try {
            _exit(tavrik_sign::run_program(4, argv));
        } catch (...) {
            _exit(134);
        }
    }
    close(err_pipe[1]);
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ": " << err;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(err, "Error: memória insuficiente\n");
#endif
}

}  // namespace
