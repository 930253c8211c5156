#include <gtest/gtest.h>

#include <string>

#include "core/protocol/records.hpp"

namespace {

using namespace tavrik_sign_core::protocol;

const std::string kRequired = R"("request_id":"r1","status":"pending","expires_at":"2026-12-31")";

std::string request_with(const std::string& more) {
    return "{" + kRequired + "," + more + "}";
}

std::string prepared_with(const std::string& more) {
    return R"({"bytes_to_sign":"AQID","signature_algorithm":"RSA_SHA256",)" + more + "}";
}

std::string nested_arrays(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

enum class Record { Request, Prepared, Completed, ServerError, Value };

// The message of a failed read, or "ok" when the body was read.
std::string outcome(Record record, const std::string& body) {
    auto message = [](const auto& result) {
        return result ? std::string("ok") : result.error().message();
    };
    switch (record) {
        case Record::Request:
            return message(read_request_info(body));
        case Record::Prepared:
            return message(read_prepared_signature(body));
        case Record::Completed:
            return message(read_completed_signature(body));
        case Record::ServerError:
            return message(read_server_error(body));
        case Record::Value:
            return message(read_json_value(body));
    }
    return "";
}

TEST(RecordsRead, RequestWithOnlyRequiredKeysTakesTheDefaults) {
    auto info = read_request_info("{" + kRequired + "}");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->request_id, "r1");
    EXPECT_EQ(info->status, "pending");
    EXPECT_EQ(info->expires_at, "2026-12-31");
    EXPECT_EQ(info->document.name, "");
    EXPECT_FALSE(info->document.version_number);
    EXPECT_EQ(info->project.name, "");
    EXPECT_EQ(info->user.name, "");
    EXPECT_FALSE(info->meaning);
    EXPECT_FALSE(info->agent);
}

TEST(RecordsRead, FullRequestInBothFormsAndWithEscapedKeys) {
    const std::string object =
        " {\r\n\t\"request\\u005fid\": \"r1\", \"status\": \"pending\", \"expires_at\": \"e\","
        R"("document":{"name":"Contrato \u00e9","version_number":4294967295},)"
        R"("project":["Obra"],"user":{"name":"Ana"},"meaning":"Aprovo",)"
        R"("agent":{"min_version":" 1.2.0 "}} )";
    const std::string array =
        R"(["r1","pending","e",["Contrato é",4294967295],{"name":"Obra"},["Ana"],"Aprovo",[" 1.2.0 "]])";
    for (const auto& body : {object, array}) {
        SCOPED_TRACE(body);
        auto info = read_request_info(body);
        ASSERT_TRUE(info) << info.error().message();
        EXPECT_EQ(info->request_id, "r1");
        EXPECT_EQ(info->document.name, "Contrato \xC3\xA9");
        EXPECT_EQ(info->document.version_number, 4294967295u);
        EXPECT_EQ(info->project.name, "Obra");
        EXPECT_EQ(info->user.name, "Ana");
        EXPECT_EQ(info->meaning, "Aprovo");
        ASSERT_TRUE(info->agent);
        EXPECT_EQ(info->agent->min_version, " 1.2.0 ");
    }
}

TEST(RecordsRead, NullsThatMeanAbsentOrEmpty) {
    auto info = read_request_info(request_with(
        R"("document":{"name":null,"version_number":null},"user":{"name":null},"meaning":null,"agent":null)"));
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->document.name, "");
    EXPECT_FALSE(info->document.version_number);
    EXPECT_FALSE(info->meaning);
    EXPECT_FALSE(info->agent);

    auto empty_agent = read_request_info(request_with(R"("agent":{"min_version":null})"));
    ASSERT_TRUE(empty_agent);
    ASSERT_TRUE(empty_agent->agent);
    EXPECT_FALSE(empty_agent->agent->min_version);
}

TEST(RecordsRead, ShortArrayForARecordWithoutRequiredFields) {
    auto info = read_request_info(R"(["r","s","e",[],[]])");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->document.name, "");
    EXPECT_FALSE(info->agent);
}

TEST(RecordsRead, UnknownKeysAreSkippedWhateverTheyHold) {
    auto info = read_request_info(
        R"({"x":1,"x":[true,false,null,{"a":"\ud83d\ude00"}],"request_id":"r","Status":5,)"
        R"("status":"s","x":{"k":-1.5e-3},"expires_at":"e","x":"\u0041"})");
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_EQ(info->status, "s");
}

TEST(RecordsRead, PreparedSignatureKeepsSignerAndPolicyWhole) {
    auto prepared = read_prepared_signature(prepared_with(
        R"("bytes_to_sign_sha256":"abc","signer":{"b":[1,{"c":null}],"a":-2.5},"policy":"p")"));
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->bytes_to_sign, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(prepared->bytes_to_sign_sha256, "abc");
    EXPECT_EQ(prepared->signature_algorithm, "RSA_SHA256");
    EXPECT_EQ(prepared->signer, nlohmann::json::parse(R"({"a":-2.5,"b":[1,{"c":null}]})"));
    EXPECT_EQ(prepared->policy, "p");

    auto bare = read_prepared_signature(R"({"bytes_to_sign":"","signature_algorithm":"x"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->signer.is_null());
    EXPECT_TRUE(bare->policy.is_null());
    EXPECT_TRUE(bare->bytes_to_sign.empty());
}

TEST(RecordsRead, NestingLimitCountsTheRecordAndSparesUnknownKeys) {
    // The record is the first level, so the signer may open 126 more.
    auto at_limit = read_prepared_signature(prepared_with("\"signer\":" + nested_arrays(126)));
    ASSERT_TRUE(at_limit) << at_limit.error().message();
    EXPECT_TRUE(at_limit->signer.is_array());

    EXPECT_EQ(outcome(Record::Prepared, prepared_with("\"signer\":" + nested_arrays(127))),
              "recursion limit exceeded at line 1 column 195");
    EXPECT_EQ(outcome(Record::Prepared, prepared_with("\"other\":" + nested_arrays(100000))), "ok");
    EXPECT_EQ(outcome(Record::Value, nested_arrays(127)), "ok");
    EXPECT_EQ(outcome(Record::Value, nested_arrays(128)),
              "recursion limit exceeded at line 1 column 128");
}

TEST(RecordsRead, CompletedSignatureAndServerError) {
    auto completed = read_completed_signature(R"({"status":"completed"})");
    ASSERT_TRUE(completed);
    EXPECT_FALSE(completed->signature.sequence);
    EXPECT_FALSE(completed->signature.validation_status);
    EXPECT_FALSE(completed->signature.signer_name);

    auto full = read_completed_signature(
        R"({"signature":{"sequence":7,"validation_status":"valid","signer_name":"Ana"},"status":"ok"})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->signature.sequence, 7u);
    EXPECT_EQ(full->signature.signer_name, "Ana");

    auto error = read_server_error(R"({"error":"falhou","code":500})");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->error, "falhou");
    EXPECT_FALSE(error->reason);
    auto empty = read_server_error(R"({"error":"","reason":null})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->error, "");
}

TEST(RecordsRead, AnyValueForTheCancelReply) {
    for (const char* body : {"null", " {} ", "[1,\"a\"]", "-0.5", "\"ok\""}) {
        EXPECT_EQ(outcome(Record::Value, body), "ok") << body;
    }
    auto value = read_json_value(R"({"a":1,"a":18446744073709551615,"b":-9223372036854775808})");
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)["a"].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ((*value)["b"].get<std::int64_t>(), INT64_MIN);
}

struct FailureCase {
    Record record;
    std::string body;
    std::string message;
};

// Each row: what the reader says and where it stopped.
TEST(RecordsRead, FailuresNameTheirCauseAndPlace) {
    const std::string doc = R"({"request_id":"r","status":"s","expires_at":"e","document":)";
    const std::string version = doc + R"({"version_number":)";
    const FailureCase cases[] = {
        // missing, duplicate and case-differing keys
        {Record::Request, R"({"request_id":"r","expires_at":"e"})",
         "missing field `status` at line 1 column 35"},
        {Record::Request, R"({"expires_at":"e"})",
         "missing field `request_id` at line 1 column 18"},
        {Record::Request, R"({"Request_id":"r","status":"s","expires_at":"e"})",
         "missing field `request_id` at line 1 column 48"},
        {Record::Request, R"({"request_id":"a","request_id":"a"})",
         "duplicate field `request_id` at line 1 column 30"},
        {Record::Request, request_with(R"("meaning":null,"meaning":"m")"),
         "duplicate field `meaning` at line 1 column 88"},
        {Record::Completed, R"({"signature":{}})", "missing field `status` at line 1 column 16"},
        // array form
        {Record::Request, R"(["a"])",
         "invalid length 1, expected struct RequestInfo with 8 elements at line 1 column 5"},
        {Record::Prepared, R"(["AQID"])",
         "invalid length 2, expected struct PreparedSignature with 5 elements at line 1 column 8"},
        {Record::Completed, R"([])",
         "invalid length 0, expected struct CompletedSignature with 2 elements at line 1 column 2"},
        {Record::Request, R"(["a","b","c",{},{},{},null,null,9])",
         "trailing characters at line 1 column 33"},
        {Record::Request, R"(["a","b","c",{},{},{},null,null,])",
         "trailing comma at line 1 column 33"},
        {Record::ServerError, R"(["e","r","x"])", "trailing characters at line 1 column 10"},
        // not an object, and wrong types in fields
        {Record::Request, "null",
         "invalid type: null, expected struct RequestInfo at line 1 column 4"},
        {Record::Request, doc + "null}",
         "invalid type: null, expected struct DocumentInfo at line 1 column 63"},
        {Record::Request, request_with(R"("project":"p")"),
         "invalid type: string \"p\", expected struct NamedInfo at line 1 column 77"},
        {Record::Request, request_with(R"("agent":true)"),
         "invalid type: boolean `true`, expected struct AgentRequirements at line 1 column 76"},
        {Record::Completed, R"({"status":"ok","signature":null})",
         "invalid type: null, expected struct SignatureSummary at line 1 column 31"},
        {Record::Prepared, "7",
         "invalid type: integer `7`, expected struct PreparedSignature at line 1 column 1"},
        {Record::ServerError, R"({"error":5})",
         "invalid type: integer `5`, expected a string at line 1 column 10"},
        {Record::ServerError, R"({"error":[]})",
         "invalid type: sequence, expected a string at line 1 column 9"},
        {Record::Completed, R"({"status":{}})",
         "invalid type: map, expected a string at line 1 column 10"},
        {Record::Request, R"({"request_id":null})",
         "invalid type: null, expected a string at line 1 column 18"},
        {Record::Request, doc + "\"tab\\t\\\"\\u0007\\u00e9\\u0301\\u200b\\\\\"}",
         "invalid type: string \"tab\\t\\\"\\u{7}é\\u{301}\\u{200b}\\\\\", expected struct "
         "DocumentInfo"
         " at line 1 column 94"},
        // unsigned 32-bit bounds
        {Record::Request, version + "4294967296}}",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 87"},
        {Record::Request, version + "-1}}",
         "invalid value: integer `-1`, expected u32 at line 1 column 79"},
        {Record::Request, version + "1.0}}",
         "invalid type: floating point `1.0`, expected u32 at line 1 column 80"},
        {Record::Request, version + "25e-1}}",
         "invalid type: floating point `2.5`, expected u32 at line 1 column 82"},
        {Record::Request, version + "1e21}}",
         "invalid type: floating point `1000000000000000000000.0`, expected u32 at line 1 column "
         "81"},
        {Record::Request, version + "\"5\"}}",
         "invalid type: string \"5\", expected u32 at line 1 column 80"},
        // after the record
        {Record::Request, "{" + kRequired + "} {}", "trailing characters at line 1 column 66"},
        {Record::Value, "1 x", "trailing characters at line 1 column 3"},
        // empty and cut-short bodies
        {Record::Request, "", "EOF while parsing a value at line 1 column 0"},
        {Record::ServerError, "  \n", "EOF while parsing a value at line 2 column 0"},
        {Record::Request, R"({"request_id":"r")",
         "EOF while parsing an object at line 1 column 17"},
        {Record::Request, R"(["r",)", "EOF while parsing a value at line 1 column 5"},
        {Record::Request, R"(["r")", "EOF while parsing a list at line 1 column 4"},
        {Record::Request, R"({"request_id":"r)", "EOF while parsing a string at line 1 column 16"},
        {Record::Request, R"({"request_id":)", "EOF while parsing a value at line 1 column 14"},
        // syntax
        {Record::ServerError, "<html>", "expected value at line 1 column 1"},
        {Record::ServerError, R"({"error" "x"})", "expected `:` at line 1 column 10"},
        {Record::ServerError, R"({"error":"x" "reason":"y"})",
         "expected `,` or `}` at line 1 column 14"},
        {Record::ServerError, R"(["x" "y"])", "expected `,` or `]` at line 1 column 6"},
        {Record::ServerError, R"({"error":"x",})", "trailing comma at line 1 column 14"},
        {Record::ServerError, R"({error:1})", "key must be a string at line 1 column 2"},
        {Record::ServerError, R"({"x":nul})", "expected ident at line 1 column 9"},
        {Record::ServerError, R"({"x":tru})", "expected ident at line 1 column 9"},
        {Record::ServerError, R"({"error":"\q"})", "invalid escape at line 1 column 12"},
        {Record::ServerError, "{\"error\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while"
         " parsing a string at line 1 column 12"},
        {Record::ServerError, "{\"error\":\"\xFF\"}",
         "invalid unicode code point at line 1 column 12"},
        {Record::ServerError, R"({"error":"\ud800"})",
         "unexpected end of hex escape at line 1 column 17"},
        {Record::ServerError, R"({"error":"\udc00"})",
         "lone leading surrogate in hex escape at line 1 column 16"},
        {Record::ServerError, R"({"x":01})", "invalid number at line 1 column 7"},
        {Record::ServerError, R"({"x":[1,]})", "expected value at line 1 column 9"},
        {Record::Value, "01", "invalid number at line 1 column 2"},
        {Record::Value, "1.}", "invalid number at line 1 column 3"},
        {Record::Value, "-x", "invalid number at line 1 column 2"},
        {Record::Value, "1e999", "number out of range at line 1 column 5"},
        {Record::Value, "[1,]", "trailing comma at line 1 column 4"},
        // the position counts lines and the bytes of the last one
        {Record::Request, "{\n  \"request_id\": \"r\",\n  \"status\": 5\n}",
         "invalid type: integer `5`, expected a string at line 3 column 13"},
        // Base64 failures are placed where the record reader stood after the string
        {Record::Prepared, R"({"bytes_to_sign":"AQI","signature_algorithm":"x"})",
         "Invalid padding at line 1 column 22"},
        {Record::Prepared, R"({"signature_algorithm":"x","bytes_to_sign":"AQ=D"})",
         "Invalid symbol 61, offset 2. at line 1 column 50"},
        {Record::Prepared, R"({"bytes_to_sign":"AQ ID","signature_algorithm":"x"})",
         "Invalid symbol 32, offset 2. at line 1 column 24"},
        {Record::Prepared, R"({"bytes_to_sign":null,"signature_algorithm":"x"})",
         "invalid type: null, expected a string at line 1 column 21"},
        {Record::Prepared, R"({"bytes_to_sign":"AQID"})",
         "missing field `signature_algorithm` at line 1 column 24"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.record, c.body), c.message) << c.body;
    }
}

TEST(RecordsRead, EveryCutOfAValidBodyFails) {
    const std::string body = prepared_with(
        R"("bytes_to_sign_sha256":"\u00e9\ud83d\ude00","signer":{"a":[1.5e3,-2,true,null,"s"]},"policy":[{}])");
    ASSERT_EQ(outcome(Record::Prepared, body), "ok");
    for (std::size_t n = 0; n < body.size(); ++n) {
        auto result = read_prepared_signature(body.substr(0, n));
        EXPECT_FALSE(result) << n;
        if (!result) {
            EXPECT_TRUE(result.error().has_position()) << n;
        }
    }
}

}  // namespace
