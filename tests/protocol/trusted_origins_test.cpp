#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/trusted_origins.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"

using namespace tavrik_sign_core;
using protocol::TrustedOrigins;

namespace {

// The error text of a failed result, or the value of a good one.
template <class Kind>
std::string text_of(const Result<std::string>& result) {
    if (result)
        return *result;
    const Kind* kind = result.error().get<Kind>();
    return kind ? kind->text : "<another error kind>";
}

url::Url parsed(std::string_view text) {
    auto result = url::parse_url(text);
    EXPECT_TRUE(result) << text;
    return *result;
}

}  // namespace

TEST(NormalizeOrigin, KeepsOnlySchemeHostAndNonDefaultPort) {
    struct Row {
        std::string input;
        std::string expected;  // the normal form, or the InvalidLaunchUrl text
    };
    const std::vector<Row> rows = {
        {"HTTPS://Assinar.Example.COM:443/", "https://assinar.example.com"},
        {"https://assinar.example.com:8443", "https://assinar.example.com:8443"},
        {"http://localhost:80/", "http://localhost"},
        {"http://localhost:3000", "http://localhost:3000"},
        {"https://[0:0::1]:443", "https://[::1]"},
        {"https://0x7f.1", "https://127.0.0.1"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        // Only special schemes fold the host; any scheme with a host normalises.
        {"FTP://Files.Example:21", "ftp://files.example"},
        {"Custom://Host.Example", "custom://Host.Example"},
        {"https://a.example/x", "origem deve ser só esquema://host[:porta]"},
        {"https://a.example?", "origem deve ser só esquema://host[:porta]"},
        {"https://a.example/?a=1", "origem deve ser só esquema://host[:porta]"},
        {"https://a.example#", "origem deve ser só esquema://host[:porta]"},
        {"https://user:secret@a.example", "origem com credenciais"},
        {"https://user@a.example", "origem com credenciais"},
        {"https://:secret@a.example", "origem com credenciais"},
        // Credentials are checked before the path.
        {"https://user@a.example/x", "origem com credenciais"},
        {"mailto:someone@a.example", "origem sem host"},
        {"tavrik-sign:sign", "origem sem host"},
        {"a.example", "origem inválida: relative URL without a base"},
        {"https://", "origem inválida: empty host"},
        {"https://a.example:65536", "origem inválida: invalid port number"},
        {"https://a b.example", "origem inválida: invalid domain character"},
        {"https://1.2.3.256", "origem inválida: invalid IPv4 address"},
        {"https://[::1", "origem inválida: invalid IPv6 address"},
        // An ASCII host keeps its "xn--" labels as written, valid Punycode or not;
        // only a host that needs converting is checked label by label.
        {"https://xn--a", "https://xn--a"},
        {"https://xn--", "https://xn--"},
        {"https://xn--a.com", "https://xn--a.com"},
        {"https://sub.XN--A.com:8443", "https://sub.xn--a.com:8443"},
        {"https://XN--bcher-kva.example", "https://xn--bcher-kva.example"},
        {"custom://xn--a", "custom://xn--a"},
        {"https://xn--a.bücher", "origem inválida: invalid international domain name"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text_of<err::InvalidLaunchUrl>(protocol::normalize_origin(row.input)),
                  row.expected)
            << row.input;
    }
}

TEST(DefaultTrustedOrigins, HoldsTheServiceOriginInNormalForm) {
    const TrustedOrigins trusted = protocol::default_trusted_origins();
    ASSERT_EQ(trusted.origins.size(), 1u);
    EXPECT_FALSE(trusted.allow_insecure_localhost);
    const std::string& own = trusted.origins.front();
    EXPECT_TRUE(own.starts_with("https://")) << own;
    EXPECT_EQ(protocol::normalize_origin(own), own);
}

TEST(CheckOrigin, AdmitsHttpsAndLoopbackHttpOnly) {
    struct Row {
        std::string origin;
        bool allow_insecure_localhost;
        std::optional<bool> unknown;  // empty: refused with `refusal`
        std::string refusal;
    };
    const std::vector<Row> rows = {
        {"https://trusted.example", false, false, ""},
        {"https://trusted.example:8443", false, true, ""},
        {"https://other.example", false, true, ""},
        {"http://localhost:3000", false, std::nullopt, "http://localhost:3000 não usa HTTPS"},
        {"http://localhost:3000", true, false, ""},
        {"http://localhost:3001", true, true, ""},
        {"http://127.0.0.1:8080", true, true, ""},
        {"http://[::1]:3000", true, std::nullopt, "http://[::1]:3000 não usa HTTPS"},
        {"http://127.1:3000", true, true, ""},  // the parser writes it as 127.0.0.1
        {"http://trusted.example", true, std::nullopt, "http://trusted.example não usa HTTPS"},
        // Hosts with an "xn--" label that is no valid Punycode are origins like any other.
        {"https://xn--a", false, false, ""},
        {"https://XN--A.com", false, false, ""},
        {"https://xn--", false, true, ""},
        {"https://xn--a:8443", false, true, ""},
        // In the set, yet never admitted.
        {"ftp://files.example", true, std::nullopt, "esquema ftp não é permitido"},
        {"custom://host", true, std::nullopt, "esquema custom não é permitido"},
    };
    TrustedOrigins trusted{{"https://trusted.example", "http://localhost:3000",
                            "ftp://files.example", "https://xn--a", "https://xn--a.com"},
                           false};
    for (const Row& row : rows) {
        trusted.allow_insecure_localhost = row.allow_insecure_localhost;
        const Result<bool> result = protocol::check_origin(trusted, parsed(row.origin));
        if (row.unknown) {
            ASSERT_TRUE(result) << row.origin;
            EXPECT_EQ(*result, *row.unknown) << row.origin;
        } else {
            ASSERT_FALSE(result) << row.origin;
            ASSERT_TRUE(result.error().is<err::OriginNotAllowed>()) << row.origin;
            EXPECT_EQ(result.error().get<err::OriginNotAllowed>()->text, row.refusal);
        }
    }
}

TEST(CheckOrigin, ReturnsTheNormalisationErrorUnchanged) {
    const Result<bool> result =
        protocol::check_origin(protocol::default_trusted_origins(), parsed("https://a.example/x"));
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().is<err::InvalidLaunchUrl>());
    EXPECT_EQ(result.error().get<err::InvalidLaunchUrl>()->text,
              "origem deve ser só esquema://host[:porta]");
}

class BuildTrustedOrigins : public testing::Test {
  protected:
    tavrik_test::TempDir folder;
    // Keeps the user's own trusted_origins.toml out of the test.
    tavrik_test::ScopedEnv trusted_path{"TAVRIK_AGENT_TRUSTED",
                                        (folder.path() / "absent.toml").string()};
    std::string own = protocol::default_trusted_origins().origins.front();
};

TEST_F(BuildTrustedOrigins, KeepsSourceOrderAndFirstPositionOfEachOrigin) {
    folder.write("absent.toml",
                 "origins = [\"https://c.example\", \"https://d.example/\", \"not an origin\","
                 " \"https://a.example\", \"https://xn--\"]\n");
    config::AgentConfig config;
    config.allowed_origins = {"HTTPS://A.Example:443/", own,
                              "https://b.example/path", "https://a.example",
                              "ftp://f.example",        "https://c.example",
                              "https://user@e.example", "https://c.example:8443",
                              "https://XN--a.com/"};
    const TrustedOrigins trusted = protocol::build_trusted_origins(config, false);
    EXPECT_EQ(trusted.origins,
              (std::vector<std::string>{own, "https://a.example", "ftp://f.example",
                                        "https://c.example", "https://c.example:8443",
                                        "https://xn--a.com", "https://d.example", "https://xn--"}));
}

TEST_F(BuildTrustedOrigins, WithoutSourcesHoldsOnlyTheServiceOrigin) {
    tavrik_test::LogCapture log;
    const TrustedOrigins trusted = protocol::build_trusted_origins({}, false);
    EXPECT_EQ(trusted.origins, std::vector<std::string>{own});
    EXPECT_FALSE(trusted.allow_insecure_localhost);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(BuildTrustedOrigins, DevOrConfigurationAdmitsLoopbackHttp) {
    for (const bool dev : {false, true}) {
        for (const bool configured : {false, true}) {
            config::AgentConfig config;
            config.allow_insecure_localhost = configured;
            EXPECT_EQ(protocol::build_trusted_origins(config, dev).allow_insecure_localhost,
                      dev || configured)
                << dev << configured;
        }
    }
}
