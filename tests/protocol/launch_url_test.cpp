#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/launch_url.hpp"

using namespace tavrik_sign_core;

namespace {

const std::string kOrigin = "origin=https%3A%2F%2Fassinar.example";

}  // namespace

TEST(ParseLaunchUrl, AcceptsTheFormsTheBrowserHandsOver) {
    struct Row {
        std::string url;
        std::string origin_href;
        std::string request;
    };
    const std::vector<Row> rows = {
        {"tavrik-sign://sign?" + kOrigin + "&request=abc", "https://assinar.example/", "abc"},
        {" \t\r\ntavrik-sign://sign?" + kOrigin + "&request=abc\r\n\u3000",
         "https://assinar.example/", "abc"},
        {"TAVRIK-SIGN://sign?" + kOrigin + "&request=abc", "https://assinar.example/", "abc"},
        {"tavrik-sign:sign?" + kOrigin + "&request=abc", "https://assinar.example/", "abc"},
        {"tavrik-sign:///sign?" + kOrigin + "&request=abc", "https://assinar.example/", "abc"},
        {"tavrik-sign://sign/ignored/path?" + kOrigin + "&request=abc", "https://assinar.example/",
         "abc"},
        // A later pair wins; other names, a capital included, are ignored.
        {"tavrik-sign://sign?origin=https://first.example&request=x&origin="
         "HTTPS://Second.Example:443/&Origin=https://third.example&request=abc",
         "https://second.example/", "abc"},
        {"tavrik-sign://sign?request=a%3Db&origin=http://localhost:3000", "http://localhost:3000/",
         "a=b"},
        {"tavrik-sign://sign?" + kOrigin + "&request=" + std::string(2048, 'T'),
         "https://assinar.example/", std::string(2048, 'T')},
        {"tavrik-sign://sign?" + kOrigin + "&request=Az09-._=", "https://assinar.example/",
         "Az09-._="},
        // Dots are fine in a token that is not a dot segment.
        {"tavrik-sign://sign?" + kOrigin + "&request=...", "https://assinar.example/", "..."},
        {"tavrik-sign://sign?" + kOrigin + "&request=.a", "https://assinar.example/", ".a"},
        // An ASCII host keeps an "xn--" label that is no valid Punycode.
        {"tavrik-sign://sign?origin=https://XN--a&request=abc", "https://xn--a/", "abc"},
    };
    for (const Row& row : rows) {
        auto launch = protocol::parse_launch_url(row.url);
        ASSERT_TRUE(launch) << row.url << ": " << fmt_agent_error(launch.error());
        EXPECT_EQ(launch->origin.href(), row.origin_href) << row.url;
        EXPECT_EQ(launch->request, row.request) << row.url;
    }
}

TEST(ParseLaunchUrl, RefusesWithTheFirstFailingStep) {
    struct Row {
        std::string url;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"", "relative URL without a base"},
        {"sign?" + kOrigin, "relative URL without a base"},
        {"https://sign?" + kOrigin + "&request=abc",
         "esquema esperado tavrik-sign, recebido https"},
        {"tavrik-sign://SIGN?" + kOrigin + "&request=abc", "ação desconhecida: SIGN"},
        {"tavrik-sign://list?" + kOrigin + "&request=abc", "ação desconhecida: list"},
        {"tavrik-sign://?" + kOrigin + "&request=abc", "ação desconhecida: "},
        {"tavrik-sign://sign", "falta o parâmetro origin"},
        {"tavrik-sign://sign?Origin=https://a.example&request=abc", "falta o parâmetro origin"},
        {"tavrik-sign://sign?origin=https://a.example/path",
         "origem deve ser só esquema://host[:porta]"},
        {"tavrik-sign://sign?origin=https://a.example%3Fq&request=abc",
         "origem deve ser só esquema://host[:porta]"},
        {"tavrik-sign://sign?origin=https://a.example%23&request=abc",
         "origem deve ser só esquema://host[:porta]"},
        {"tavrik-sign://sign?origin=https://u:p@a.example&request=abc", "origem com credenciais"},
        {"tavrik-sign://sign?origin=a.example", "origem inválida: relative URL without a base"},
        {"tavrik-sign://sign?" + kOrigin, "falta o parâmetro request"},
        {"tavrik-sign://sign?" + kOrigin + "&request=", "token vazio ou grande demais"},
        {"tavrik-sign://sign?" + kOrigin + "&request", "token vazio ou grande demais"},
        {"tavrik-sign://sign?" + kOrigin + "&request=" + std::string(2049, 'T'),
         "token vazio ou grande demais"},
        {"tavrik-sign://sign?" + kOrigin + "&request=a+b", "token com caracteres inválidos"},
        {"tavrik-sign://sign?" + kOrigin + "&request=a%2Fb", "token com caracteres inválidos"},
        {"tavrik-sign://sign?" + kOrigin + "&request=s%C3%A3o", "token com caracteres inválidos"},
        {"tavrik-sign://sign?" + kOrigin + "&request=a%FFb", "token com caracteres inválidos"},
        // Tokens that would be read as the path's dot segments, once decoded.
        {"tavrik-sign://sign?" + kOrigin + "&request=.", "token com caracteres inválidos"},
        {"tavrik-sign://sign?" + kOrigin + "&request=..", "token com caracteres inválidos"},
        {"tavrik-sign://sign?" + kOrigin + "&request=%2e", "token com caracteres inválidos"},
        {"tavrik-sign://sign?" + kOrigin + "&request=%2e%2E", "token com caracteres inválidos"},
    };
    for (const Row& row : rows) {
        auto launch = protocol::parse_launch_url(row.url);
        ASSERT_FALSE(launch) << row.url;
        ASSERT_TRUE(launch.error().is<err::InvalidLaunchUrl>()) << row.url;
        EXPECT_EQ(launch.error().get<err::InvalidLaunchUrl>()->text, row.text) << row.url;
    }
}

TEST(IsInvalidTokenByte, AllowsOnlyAlphanumericsAndFourMarks) {
    std::string allowed;
    for (int byte = 0; byte < 256; ++byte) {
        if (!protocol::is_invalid_token_byte(static_cast<unsigned char>(byte)))
            allowed += static_cast<char>(byte);
    }
    EXPECT_EQ(allowed, "-.0123456789=ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz");
}
