// The doctor report's two forms from gathered findings: the text report line
// by line and the JSON document's keys, nulls and order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/doctor_report.hpp"

namespace tavrik_sign {
namespace {

namespace pkcs11 = tavrik_sign_core::pkcs11;
using pkcs11::TokenReport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

const std::vector<pkcs11::KnownDriver> kDrivers = {
    {"OpenSC", "OpenSC (cartões genéricos)", {"/usr/lib/opensc-pkcs11.so"}, false},
    {"SoftHSM2", "OpenDNSSEC (token em software, testes)", {"/a/libsofthsm2.so", "/b/*.so"}, true},
};

// Builds a present token whose module, identity fields, slot and certificate count are fixed, so
// that only the label and the three PIN flags differ between tokens. The expected lines below show
// module_name in brackets, then manufacturer, model, serial and certificate count.
TokenReport::Present token(std::string label, bool locked, bool final_try, bool count_low) {
    TokenReport::Present t;
    t.module = "/usr/lib/libsofthsm2.so";
    t.module_name = "SoftHSM2";
    t.label = std::move(label);
    t.manufacturer = "SoftHSM project";
    t.model = "SoftHSM v2";
    t.serial = "5a1b";
    t.slot_id = 17;
    t.certificates = 3;
    t.login_required = true;
    t.user_pin_locked = locked;
    t.user_pin_final_try = final_try;
    t.user_pin_count_low = count_low;
    return t;
}

// Findings that reach every section of the text report. The configured module both sits in
// config.pkcs11_modules and is reported missing, which produces the PROBLEMA block. The driver
// table gets one driver with a count and one marked ausente.
DoctorFindings sample_findings() {
    DoctorFindings f;
    f.config_path = "/home/ana/.config/Tavrik Signing Agent/agent.toml";
    f.config_exists = true;
    f.config.pkcs11_modules = {"/opt/falta.so"};
    f.config.allowed_origins = {"https://a.example"};
    f.known_drivers = kDrivers;
    // Twice under the driver's name; once under a configured entry's name,
    // which does not count for the driver.
    f.discovered = {{"/b/x.so", "SoftHSM2", true},
                    {"/b/y.so", "SoftHSM2", true},
                    {"/usr/lib/opensc-pkcs11.so", "opensc-pkcs11.so", false}};
    // A non-empty modules_found is what makes the report list tokens; once it is cleared, the
    // whole token section gives way to the "Nenhum driver" message.
    f.modules_found = {{"/usr/lib/libsofthsm2.so", "SoftHSM2", true}};
    f.modules_missing = {{"/opt/falta.so", "agent.toml"}};
    // Three token rows, one for each line form: a present token with PIN warnings, a present token
    // with an empty label, and a probe failure that shows its module path where the others show
    // the module name.
    f.tokens = {TokenReport{token("Primeiro", true, true, false)},
                TokenReport{token("", false, false, false)},
                TokenReport{TokenReport::ProbeFailed{"/usr/lib/libsofthsm2.so",
                                                     tavrik_sign_core::err::TokenRemoved{}}}};
    // The origins keep this order in both reports: joined by ", " on one text line, and as
    // known_origins[1] in the JSON test.
    f.trusted_origins = {"https://assinar.tavrik.com.br", "https://a.example"};
    f.softhsm2_conf = "/etc/exemplo/softhsm2.conf";
    f.agent_version = "0.1.3";
    f.user_agent = "Tavrik-Signing-Agent/0.1.3 (linux; x86_64)";
    return f;
}

// Both vendor cells end at the same character column, even though one of them holds multibyte
// letters: pad_right counts characters, not bytes. The driver with two discoveries under its own
// name reads "encontrado (2)".
TEST(DoctorText, WritesEveryLineInOrder) {
    // The removed-token message is taken from the library's own formatter, so this test does not
    // fix its wording.
    std::string removed = tavrik_sign_core::fmt_agent_error(tavrik_sign_core::err::TokenRemoved{});
    EXPECT_EQ(format_doctor_text(sample_findings()),
              "Tavrik Signing Agent 0.1.3\n"
              "Tavrik-Signing-Agent/0.1.3 (linux; x86_64)\n"
              "\n"
              "Configuração: /home/ana/.config/Tavrik Signing Agent/agent.toml (carregada)\n"
              "Origens confiáveis: https://assinar.tavrik.com.br, https://a.example\n"
              "SOFTHSM2_CONF: /etc/exemplo/softhsm2.conf\n"
              "\n"
              "Drivers PKCS#11 conhecidos neste sistema:\n"
              "  OpenSC                       OpenSC (cartões genéricos)               ausente\n"
              "  SoftHSM2                     OpenDNSSEC (token em software, testes)   "
              "encontrado (2)\n"
              "\n"
              "PROBLEMA — caminhos configurados que não foram encontrados:\n"
              "  /opt/falta.so (agent.toml)\n"
              "  Confira o caminho: o arquivo precisa existir e ser a biblioteca PKCS#11 do "
              "fabricante.\n"
              "\n"
              "Tokens conectados:\n"
              "  [SoftHSM2] Primeiro — SoftHSM project SoftHSM v2 (série 5a1b) — 3 certificado(s)"
              " — PIN BLOQUEADO, última tentativa de PIN\n"
              "  [SoftHSM2]  — SoftHSM project SoftHSM v2 (série 5a1b) — 3 certificado(s)\n"
              "  [/usr/lib/libsofthsm2.so] erro: " +
                  removed + "\n");
}

TEST(DoctorText, ConfigurationLineFollowsThePathAndWhetherTheFileExists) {
    struct Case {
        std::optional<std::filesystem::path> path;
        bool exists;
        std::string line;
    };
    // The four ways the configuration line can read. No path means the directory is unavailable;
    // otherwise the line says whether the file was loaded or is absent. A path byte that is not
    // valid UTF-8 is shown as U+FFFD.
    for (const Case& c : {
             Case{std::nullopt, false, "Configuração: diretório de configuração indisponível\n"},
             Case{"/c/agent.toml", true, "Configuração: /c/agent.toml (carregada)\n"},
             Case{"/c/agent.toml", false,
                  "Configuração: /c/agent.toml (não existe; padrões em uso)\n"},
             Case{"/c/\xff.toml", false,
                  "Configuração: /c/\uFFFD.toml (não existe; padrões em uso)\n"},
         }) {
        DoctorFindings f = sample_findings();
        f.config_path = c.path;
        f.config_exists = c.exists;
        // Anchoring between the header's blank line and "Origens" checks that the configuration
        // line comes right after the blank line and right before the origins line.
        EXPECT_THAT(format_doctor_text(f), HasSubstr("\n\n" + c.line + "Origens"));
    }
}

TEST(DoctorText, OptionalLinesAppearOnlyWhenThereIsSomethingToSay) {
    DoctorFindings f = sample_findings();
    f.softhsm2_conf.reset();
    f.modules_missing.clear();
    // A nonzero module_args adds its own line after the driver table. With modules_missing empty
    // there is no PROBLEMA block, so a blank line and the token section follow it directly.
    f.module_args = 2;
    std::string text = format_doctor_text(f);
    EXPECT_THAT(text, Not(HasSubstr("SOFTHSM2_CONF")));
    EXPECT_THAT(text, Not(HasSubstr("PROBLEMA")));
    EXPECT_THAT(text, HasSubstr("encontrado (2)\nMódulos informados por --module: 2\n\nTokens"));
}

TEST(DoctorText, TokenSectionWithoutTokensOrWithoutModules) {
    DoctorFindings f = sample_findings();
    f.tokens.clear();
    EXPECT_THAT(format_doctor_text(f),
                testing::EndsWith("\n\nTokens conectados:\n"
                                  "  (nenhum token presente nos módulos carregados)\n"));
    // Once no module is loaded, the report ends with the advice line right after the PROBLEMA
    // block, and no token list is shown.
    f.modules_found.clear();
    EXPECT_THAT(format_doctor_text(f),
                testing::EndsWith("fabricante.\n\nNenhum driver PKCS#11 carregado. Instale o "
                                  "driver do seu token ou declare o caminho em agent.toml.\n"));
}

// Texts of the machine, the configuration and the tokens are shown on their
// line, their controls escaped; the JSON report keeps them as they are.
TEST(DoctorText, OutsideTextsShowTheirControlsEscaped) {
    DoctorFindings f = sample_findings();
    f.config_path = "/c/a\nb.toml";
    f.trusted_origins = {"https://a.example\x1b[2J"};
    f.softhsm2_conf = "/x\r.conf";
    f.modules_missing = {{"/opt/\x07.so", "agent.toml"}};
    auto present = token("T\x1b]0;x\x07", false, false, false);
    present.manufacturer = "M\u009b\t\u2066";
    f.tokens = {TokenReport{present}};
    const std::string text = format_doctor_text(f);
    for (std::string_view line :
         {"Configuração: /c/a\\nb.toml (carregada)\n",
          "Origens confiáveis: https://a.example\\x1b[2J\n", "SOFTHSM2_CONF: /x\\r.conf\n",
          "  /opt/\\x07.so (agent.toml)\n",
          "  [SoftHSM2] T\\x1b]0;x\\x07 — M\\u{9b}\\t\\u{2066} SoftHSM v2"}) {
        EXPECT_THAT(text, HasSubstr(std::string(line)));
    }
    // The escaped forms must replace the raw bytes: no ESC, BEL, CR or tab may remain anywhere in
    // the text.
    EXPECT_EQ(text.find_first_of("\x1b\x07\r\t"), std::string::npos) << text;
    // The same findings in JSON keep the label and the path byte for byte, newline and controls
    // included.
    const auto json = nlohmann::json::parse(*format_doctor_json(f));
    EXPECT_EQ(json["tokens"][0]["label"], "T\x1b]0;x\x07");
    EXPECT_EQ(json["config_path"], "/c/a\nb.toml");
}

TEST(DoctorText, PinStateSuffix) {
    struct Case {
        bool locked, final_try, count_low;
        std::string suffix;
    };
    for (const Case& c : {
             // A lock is named first. "última tentativa" outranks "poucas tentativas" when both
             // flags are set (third case). A token with no flag set gets no suffix at all.
             Case{true, true, false, " — PIN BLOQUEADO, última tentativa de PIN"},
             Case{false, false, true, " — poucas tentativas de PIN"},
             Case{false, true, true, " — última tentativa de PIN"},
             Case{true, false, true, " — PIN BLOQUEADO, poucas tentativas de PIN"},
             Case{false, false, false, ""},
         }) {
        EXPECT_EQ(pin_state_suffix(token("t", c.locked, c.final_try, c.count_low)), c.suffix);
    }
}

TEST(DoctorText, PaddingCountsCharactersAndNeverCuts) {
    // "cartões" is seven characters, so it gets two blanks; the dash is one character taking three
    // bytes, so it also gets two. Text longer than the width is returned whole.
    EXPECT_EQ(pad_right("cartões", 9), "cartões  ");
    EXPECT_EQ(pad_right("—", 3), "—  ");
    EXPECT_EQ(pad_right("longo demais", 5), "longo demais");
}

// ordered_json keeps keys in the order the document wrote them, so this list shows the writer's
// order and not a sorted copy.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

TEST(DoctorJson, KeysOfEveryObjectInAscendingByteOrder) {
    auto document = format_doctor_json(sample_findings());
    ASSERT_TRUE(document.has_value());
    // The document ends with a newline after its closing brace.
    ASSERT_TRUE(document->ends_with("}\n"));
    auto json = nlohmann::ordered_json::parse(*document);

    EXPECT_THAT(keys_of(json),
                ElementsAre("agent_version", "config", "config_exists", "config_path",
                            "known_modules", "known_origins", "modules_found", "modules_missing",
                            "softhsm2_conf", "tokens", "user_agent"));
    EXPECT_THAT(keys_of(json["config"]),
                ElementsAre("allow_insecure_localhost", "allowed_origins", "pkcs11_modules"));
    EXPECT_THAT(keys_of(json["known_modules"][0]), ElementsAre("name", "paths", "vendor"));
    EXPECT_THAT(keys_of(json["modules_found"][0]), ElementsAre("name", "path", "test_only"));
    EXPECT_THAT(keys_of(json["modules_missing"][0]), ElementsAre("path", "source"));
    EXPECT_THAT(keys_of(json["tokens"][0]),
                ElementsAre("certificates", "label", "login_required", "manufacturer", "model",
                            "module", "module_name", "serial", "slot_id", "user_pin_count_low",
                            "user_pin_final_try", "user_pin_locked"));
    // The third token is the probe failure: its object has only code, error and module, and none
    // of the present token's keys.
    EXPECT_THAT(keys_of(json["tokens"][2]), ElementsAre("code", "error", "module"));
}

// Read back into the library's object of sorted keys and written again, the
// document comes out byte for byte as it went in: every object, nested ones
// included, already had its keys in ascending byte order, and the layout is
// the library's own.
TEST(DoctorJson, EveryObjectSortedAndLaidOutAsTheLibraryWritesIt) {
    DoctorFindings f = sample_findings();
    // A label with a non-ASCII letter, quotes and a newline makes the escaping of strings part of
    // the byte-for-byte comparison.
    f.tokens.push_back(TokenReport{token("Seg\u00fando \"t\"\n", false, false, true)});
    const std::string document = *format_doctor_json(f);
    // nlohmann::json stores its keys sorted, so dump(2) plus a newline reproduces the document
    // only if every object was already in that order and laid out with two-blank indentation.
    EXPECT_EQ(nlohmann::json::parse(document).dump(2) + "\n", document);
}

TEST(DoctorJson, ValuesOfTheFindings) {
    auto json = nlohmann::json::parse(*format_doctor_json(sample_findings()));

    EXPECT_EQ(json["config"]["pkcs11_modules"], nlohmann::json::array({"/opt/falta.so"}));
    EXPECT_EQ(json["config_exists"], true);
    EXPECT_EQ(json["known_modules"][1]["paths"],
              nlohmann::json::array({"/a/libsofthsm2.so", "/b/*.so"}));
    EXPECT_EQ(json["known_origins"][1], "https://a.example");
    EXPECT_EQ(json["modules_found"][0]["test_only"], true);
    EXPECT_EQ(json["modules_missing"][0]["source"], "agent.toml");
    EXPECT_EQ(json["softhsm2_conf"], "/etc/exemplo/softhsm2.conf");
    const auto& first = json["tokens"][0];
    EXPECT_EQ(first["certificates"], 3);
    EXPECT_EQ(first["slot_id"], 17);
    EXPECT_EQ(first["user_pin_locked"], true);
    EXPECT_EQ(first["user_pin_final_try"], true);
    EXPECT_EQ(first["user_pin_count_low"], false);
    // A TokenRemoved probe failure is reported with the code "token_removed".
    EXPECT_EQ(json["tokens"][2]["code"], "token_removed");
    EXPECT_EQ(json["tokens"][2]["module"], "/usr/lib/libsofthsm2.so");
}

TEST(DoctorJson, AbsentValuesAreNullAndEmptyListsAreEmptyArrays) {
    DoctorFindings f = sample_findings();
    f.config_path.reset();
    f.config_exists = false;
    f.softhsm2_conf.reset();
    // Resetting config empties its lists. The nested allowed_origins then appears at four-blank
    // indentation as an empty array.
    f.config = {};
    f.modules_found.clear();
    f.modules_missing.clear();
    f.tokens.clear();
    auto document = format_doctor_json(f);
    ASSERT_TRUE(document.has_value());

    EXPECT_THAT(*document, HasSubstr("  \"config_path\": null,\n"));
    EXPECT_THAT(*document, HasSubstr("  \"softhsm2_conf\": null,\n"));
    EXPECT_THAT(*document, HasSubstr("  \"modules_found\": [],\n"));
    EXPECT_THAT(*document, HasSubstr("    \"allowed_origins\": [],\n"));
    EXPECT_THAT(*document, HasSubstr("  \"tokens\": [],\n"));
}

TEST(DoctorJson, APathThatIsNotUnicodeIsWrittenWithReplacementCharacters) {
    DoctorFindings f = sample_findings();
    // The path holds a byte that is not UTF-8. Both the found module's path and the failed probe's
    // module must come out with U+FFFD in its place.
    f.modules_found = {{"/opt/m\xe9.so", "m\xef\xbf\xbd.so", false}};
    f.tokens = {
        TokenReport{TokenReport::ProbeFailed{"/opt/m\xe9.so", tavrik_sign_core::err::NoToken{}}}};
    auto document = format_doctor_json(f);
    ASSERT_TRUE(document.has_value());
    auto json = nlohmann::json::parse(*document);
    EXPECT_EQ(json["modules_found"][0]["path"], "/opt/m\uFFFD.so");
    EXPECT_EQ(json["tokens"][0]["module"], "/opt/m\uFFFD.so");
    EXPECT_THAT(*document, HasSubstr("\"vendor\": \"OpenSC (cartões genéricos)\""));
}

}  // namespace
}  // namespace tavrik_sign
