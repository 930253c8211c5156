// The certificates of tests/fixtures/make-certs.sh: the committed copies that
// the token tests import, and a fresh run of the script.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "core/x509/certificate.hpp"
#include "core/x509/chain.hpp"
#include "tests/x509/files.hpp"

namespace tavrik_sign_core::x509 {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Map = std::map<std::string, std::string>;

// Expected pf and responsavel otherName values as the script writes them. Each is compared as one
// whole string.
const std::string kPf = "01011980123456789091234567890100000001234567SSPSP";
const std::string kResponsavel = "15031975987654321001098765432100000007654321SSPRJ";
const std::string kRootSubject = "C=BR, O=ICP-Brasil, OU=Tavrik Testes, CN=AC Raiz Tavrik Teste";
const std::string kIntermediateSubject =
    "C=BR, O=ICP-Brasil, OU=AC Raiz Tavrik Teste, CN=AC Tavrik Teste v1";

// A parse failure is recorded without stopping the test. A default CertificateInfo comes back, so
// the following expectations still run and report the empty fields.
CertificateInfo parse_file(const fs::path& path) {
    auto info = parse_certificate(read_bytes(path));
    EXPECT_TRUE(info.has_value()) << path << (info ? "" : fmt_agent_error(info.error()));
    return info.value_or(CertificateInfo{});
}

// The fields every run of the script must give, whatever its random keys.
void expect_script_output(const fs::path& dir, bool with_odd_cases) {
    const CertificateInfo root = parse_file(dir / "root-ca.der");
    EXPECT_EQ(root.subject, kRootSubject);
    EXPECT_TRUE(root.self_signed && root.is_ca);
    EXPECT_FALSE(root.can_sign);

    const CertificateInfo intermediate = parse_file(dir / "intermediate-ca.der");
    EXPECT_EQ(intermediate.subject, kIntermediateSubject);
    EXPECT_EQ(intermediate.issuer, kRootSubject);
    EXPECT_TRUE(intermediate.is_ca);
    EXPECT_FALSE(intermediate.self_signed);

    const CertificateInfo ecpf = parse_file(dir / "ecpf.der");
    EXPECT_EQ(ecpf.subject,
              "C=BR, O=ICP-Brasil, OU=AC Tavrik Teste v1, OU=Certificado PF A3, "
              "CN=FULANO DE TAL:12345678909");
    EXPECT_EQ(ecpf.issuer, kIntermediateSubject);
    // name is the CN before the colon; the digits after the colon are expected again as cpf.
    EXPECT_EQ(ecpf.name, "FULANO DE TAL");
    EXPECT_EQ(ecpf.issuer_common_name, "AC Tavrik Teste v1");
    EXPECT_EQ(ecpf.cpf, "12345678909");
    EXPECT_EQ(ecpf.identifiers, (Map{{"cei", "000000000000"},
                                     {"cpf", "12345678909"},
                                     {"pf", kPf},
                                     {"titulo_eleitor", "0000000000001113333Sao Paulo SP   "}}));
    EXPECT_EQ(ecpf.serial_number_hex, "100a1");
    EXPECT_TRUE(ecpf.can_sign);
    EXPECT_FALSE(ecpf.is_ca || ecpf.self_signed);
    EXPECT_GT(ecpf.not_after - ecpf.not_before, std::chrono::years(99));

    const CertificateInfo ecnpj = parse_file(dir / "ecnpj.der");
    EXPECT_EQ(ecnpj.name, "EMPRESA EXEMPLO LTDA");
    EXPECT_EQ(ecnpj.cnpj, "12345678000195");
    EXPECT_EQ(ecnpj.cpf_responsavel, "98765432100");
    EXPECT_EQ(ecnpj.nome_responsavel, "MARIA JOSÉ RESPONSÁVEL");
    // An e-CNPJ is expected to report its responsible person's CPF only as cpf_responsavel,
    // leaving cpf empty.
    EXPECT_FALSE(ecnpj.cpf.has_value());
    EXPECT_EQ(ecnpj.identifiers, (Map{{"cnpj", "12345678000195"},
                                      {"cpf_responsavel", "98765432100"},
                                      {"nome_responsavel", "MARIA JOSÉ RESPONSÁVEL"},
                                      {"othername_2.16.76.1.3.7", "000000000000"},
                                      {"responsavel", kResponsavel}}));

    // The CAs are passed root first, yet the expected result starts with the intermediate, so the
    // order must follow issuance rather than input position.
    const std::vector<Der> chain = build_chain(
        read_bytes(dir / "ecnpj.der"),
        std::vector<Der>{read_bytes(dir / "root-ca.der"), read_bytes(dir / "intermediate-ca.der")});
    EXPECT_EQ(chain, (std::vector<Der>{read_bytes(dir / "intermediate-ca.der"),
                                       read_bytes(dir / "root-ca.der")}));

    // Checks with OpenSSL that each leaf's PEM private key from the script matches its certificate
    // and is a 2048-bit key.
    for (const char* leaf : {"ecpf", "ecnpj"}) {
        const Bytes der = read_bytes(dir / (std::string(leaf) + ".der"));
        const unsigned char* cursor = der.data();
        X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
        FILE* key_file = std::fopen((dir / (std::string(leaf) + ".key.pem")).c_str(), "r");
        // This ASSERT returns from expect_script_output, skipping the remaining leaf and the odd
        // cases. ASSERT works here because the function returns void.
        ASSERT_TRUE(x509 != nullptr && key_file != nullptr) << leaf;
        EVP_PKEY* key = PEM_read_PrivateKey(key_file, nullptr, nullptr, nullptr);
        std::fclose(key_file);
        EXPECT_EQ(X509_check_private_key(x509, key), 1) << leaf << ": key and certificate differ";
        EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
        EVP_PKEY_free(key);
        X509_free(x509);
    }
    // Both tests pass true, so each of them checks the odd-case files.
    if (!with_odd_cases)
        return;

    EXPECT_EQ(parse_file(dir / "bmp-cn.der").subject, "C=BR, O=ICP-Brasil, CN=Ωμέγα Teste");
    // The BMPString CN appears in the subject text, yet common_name is expected to be empty.
    EXPECT_EQ(parse_file(dir / "bmp-cn.der").common_name, "");
    // "José" as a Latin-1 T61String is not valid text.
    const CertificateInfo t61 = parse_file(dir / "t61-cn-first.der");
    // The whole subject is replaced by this error text, and common_name and name stay empty.
    EXPECT_EQ(t61.subject, "<X509Error: Invalid X.509 name>");
    EXPECT_EQ(t61.common_name, "");
    EXPECT_EQ(t61.name, "");
    // An otherName whose value is not DER is expected to be kept as its raw bytes.
    EXPECT_EQ(parse_file(dir / "not-der-othername.der").identifiers, (Map{{"pf", "\x0C ABC"}}));
    // This file must still yield the same pf value and cpf as ecpf.der.
    const CertificateInfo zeros = parse_file(dir / "trailing-zeros.der");
    EXPECT_EQ(zeros.identifiers.at("pf"), kPf);
    EXPECT_EQ(zeros.cpf, "12345678909");
    EXPECT_FALSE(parse_file(dir / "key-encipherment-only.der").can_sign);
}

TEST(FixtureCertificates, CommittedCopies) {
    expect_script_output(fs::path(TAVRIK_TEST_DATA_DIR) / "certs", true);
}

// Runs make-certs.sh into a fresh temporary directory and checks its output exactly as the
// committed copies are checked. The test is skipped when no openssl command runs.
TEST(FixtureCertificates, ScriptMakesThemAfresh) {
    if (std::system("openssl version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command";
    // A random suffix keeps separate runs from sharing a directory.
    const fs::path dir =
        fs::temp_directory_path() / ("tavrik-certs-" + std::to_string(std::random_device{}()));
    // The script sits in fixtures/, beside the test data directory.
    const fs::path script =
        fs::path(TAVRIK_TEST_DATA_DIR).parent_path() / "fixtures" / "make-certs.sh";
    const std::string command =
        "sh '" + script.string() + "' '" + dir.string() + "' >/dev/null 2>&1";
    // Declared before the ASSERT below, so its destructor deletes the directory on every exit,
    // including the early return from a failed ASSERT.
    struct RemoveOnExit {
        fs::path dir;
        ~RemoveOnExit() { fs::remove_all(dir); }
    } cleanup{dir};
    // The script's output is discarded. Only its exit status is checked, and the command is
    // printed on failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    expect_script_output(dir, true);
}

}  // namespace
}  // namespace tavrik_sign_core::x509
