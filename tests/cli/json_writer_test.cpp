// The reports' JSON writer against the layout and escaping of the JSON
// library the reports were first written with, on the values where writers
// tend to differ; and the buffered report output on standard output.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/json_writer.hpp"
#include "cli/report_output.hpp"

namespace tavrik_sign {
namespace {

using Ordered = nlohmann::ordered_json;

std::string reference(const Ordered& value) {
    // The expected output: two-blank indentation, non-ASCII written raw (ensure_ascii false),
    // bytes that are not UTF-8 replaced rather than thrown on, and a final newline.
    return value.dump(2, ' ', false, Ordered::error_handler_t::replace) + "\n";
}

template <class Write>
std::string written(Write write) {
    StringOutput out;
    JsonWriter json(out);
    write(json);
    json.end_document();
    return std::move(out).take();
}

const std::vector<std::string>& tricky_texts() {
    // Built once on first use and shared by each test that iterates over it.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t = {
            "",
            "plain text",
            "\"quoted\" and \\back\\slashed\\",
            "/ stays",
            "\b\f\n\r\t",
            "\x7f del",
            "ação é ü",
            "€ 😀 \xEF\xBF\xBD",
            "\xff",
            "a\x80"
            "b",
            "\xc0\x80",
            "\xc1\xbf",
            "\xe0\x9f\x80",
            "\xed\xa0\x80",
            "\xf0\x8f\xbf\xbf",
            "\xf4\x90\x80\x80",
            "\xf5\x80",
            "\xe2\x82",
            "\xe2\x82"
            "A",
            "\xf0\x9f\x98",
            "x\xf0\x9f\x98"
            "\xf0\x9f\x98\x80",
            "\xe2\x28\xa1",
            "tail \xc3",
        };
        // Each byte from 0x00 to 0x1f, wrapped in angle brackets so it sits in the middle of the
        // text.
        for (int c = 0; c < 0x20; ++c) t.push_back(std::string("<") + char(c) + ">");
        // Each kind of byte at every place of a text longer than two words.
        for (std::string_view special :
             {"\"", "\\", "\x1f", "\x7f", "\xc3\xa9", "\xff", "\xe2\x82"}) {
            // at goes from 0 to 17 inclusive, so the special sequence lands at the start, at every
            // inner position and after the last of the 17 letters.
            for (std::size_t at = 0; at <= 17; ++at) {
                std::string text(17, 'a');
                text.insert(at, special);
                t.push_back(text);
            }
        }
        return t;
    }();
    return texts;
}

TEST(JsonWriter, StringsEscapeAsTheLibraryDoes) {
    for (const std::string& text : tricky_texts()) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(written([&](JsonWriter& json) { json.string(text); }), reference(text));
        // Keys are escaped like values.
        EXPECT_EQ(written([&](JsonWriter& json) {
                      // The same text is used as an object key and as its value, and is compared
                      // against a one-member library object.
                      json.begin_object().key(text).string(text).end_object();
                  }),
                  reference(Ordered{{text, text}}));
    }
}

TEST(JsonWriter, EscapesByTheRulesOfTheReports) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"\x1b[31m", R"("\u001b[31m")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"\"\\", R"("\"\\")"},
        {"não € 😀", "\"não € 😀\""},
        {"\x7f", "\"\x7f\""},
        {"a\xff"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(written([&](JsonWriter& w) { w.string(text); }), json + "\n") << json;
}

TEST(JsonWriter, LayoutOfNestedEmptyAndScalarValues) {
    // Three bytes encode as "++++" and the trailing zero byte as "AA==", which gives "++++AA==".
    const std::vector<std::uint8_t> bytes = {0xfb, 0xef, 0xbe, 0x00};
    EXPECT_EQ(
        written([&](JsonWriter& json) {
            json.begin_object();
            json.key("empty_array").begin_array().end_array();
            json.key("empty_object").begin_object().end_object();
            // The largest 64-bit unsigned value must print in full.
            json.key("numbers").begin_array().number(0).number(18446744073709551615u);
            json.end_array();
            json.key("flags").begin_array().boolean(true).boolean(false).null().end_array();
            json.key("nested").begin_array();
            json.begin_array().begin_array().end_array().end_array();
            json.begin_object().key("a").begin_object().key("b").string("c").end_object();
            json.end_object();
            json.end_array();
            json.key("optional").string_or_null(std::nullopt);
            json.key("given").string_or_null("x");
            json.key("base64").base64(bytes);
            // No bytes give an empty string, not null.
            json.key("no_bytes").base64({});
            json.key("plain").plain_string("0123abcdef");
            json.end_object();
        }),
        reference(Ordered{
            {"empty_array", Ordered::array()},
            {"empty_object", Ordered::object()},
            {"numbers", {0u, 18446744073709551615u}},
            {"flags", {true, false, nullptr}},
            {"nested", {Ordered::array({Ordered::array()}), Ordered{{"a", Ordered{{"b", "c"}}}}}},
            {"optional", nullptr},
            {"given", "x"},
            {"base64", "++++AA=="},
            {"no_bytes", ""},
            {"plain", "0123abcdef"},
        }));
    // Deeper than any report goes, each level still indents by two more.
    Ordered deep = 1;
    // Forty nested arrays around the number 1, built the same way in the library and through the
    // writer.
    for (int i = 0; i < 40; ++i) deep = Ordered::array({deep});
    EXPECT_EQ(written([](JsonWriter& json) {
                  for (int i = 0; i < 40; ++i) json.begin_array();
                  json.number(1);
                  for (int i = 0; i < 40; ++i) json.end_array();
              }),
              reference(deep));
    // Empty containers at the top level stay on one line.
    EXPECT_EQ(written([](JsonWriter& json) { json.begin_array().end_array(); }), "[]\n");
    EXPECT_EQ(written([](JsonWriter& json) { json.begin_object().end_object(); }), "{}\n");
}

// A stand-in for standard output that keeps the pieces it takes and refuses
// the ones from `refuse_from` on.
struct FakeStream {
    // Static members let the plain function write be handed to ReportOutput as it is, and let the
    // test read what it received.
    static inline std::vector<std::string> pieces;
    static inline std::size_t refuse_from = SIZE_MAX;

    static std::expected<void, tavrik_sign_core::platform::IoError> write(std::string_view text) {
        pieces.emplace_back(text);
        // A refused piece is still recorded first, so refuse_from n accepts n pieces and refuses
        // the next one.
        if (pieces.size() > refuse_from)
            return std::unexpected(tavrik_sign_core::platform::IoError{28, "No space left"});
        return {};
    }
};

TEST(ReportOutput, WritesInPiecesAndEverythingByTheEnd) {
    FakeStream::pieces.clear();
    FakeStream::refuse_from = SIZE_MAX;
    ReportOutput out("falhou", FakeStream::write);
    std::string expected;
    // Twenty thousand lines are too much for one piece, so the output must reach the stream in
    // several pieces that together equal the input.
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "linha " + std::to_string(i) + "\n";
        out.write(line);
        expected += line;
    }
    ASSERT_TRUE(out.finish());
    ASSERT_GT(FakeStream::pieces.size(), 1u);
    std::string joined;
    for (const auto& piece : FakeStream::pieces) joined += piece;
    EXPECT_EQ(joined, expected);
}

TEST(ReportOutput, ARefusedPieceEndsTheWritingAndFailsTheReport) {
    // With 0 the first piece is refused, and with 1 the second.
    for (std::size_t refused : {0u, 1u}) {
        FakeStream::pieces.clear();
        FakeStream::refuse_from = refused;
        ReportOutput out("não foi possível escrever", FakeStream::write);
        out.write(std::string(300 * 1024, 'x'));
        out.write(std::string(100 * 1024, 'y'));
        auto result = out.finish();
        ASSERT_FALSE(result);
        // The failure carries the text given to the constructor as its message and the stream's
        // error text as its only cause.
        EXPECT_EQ(result.error().message(), "não foi possível escrever");
        EXPECT_EQ(result.error().causes(), std::vector<std::string>{"No space left"});
        // Nothing is offered to the stream after the piece it refused.
        EXPECT_EQ(FakeStream::pieces.size(), refused + 1);
    }
    // The last piece counts like any other.
    FakeStream::pieces.clear();
    // Three bytes stay buffered until finish, and their refusal there must still fail the report.
    FakeStream::refuse_from = 0;
    ReportOutput small("falhou", FakeStream::write);
    small.write("[]\n");
    EXPECT_FALSE(small.finish());
}

}  // namespace
}  // namespace tavrik_sign
