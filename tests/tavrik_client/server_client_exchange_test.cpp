/*
 * Runs the client against a fake service on loopback and checks both what goes on the wire and how
 * replies become results. The cases cover the headers and paths of a GET and a POST, server
 * errors, success bodies that are not the record, the body limit, a connection dropped after a
 * kept-alive GET, a refused connection and a timeout. Most tests queue replies with add_reply,
 * load once per queued reply, and then compare the requests the service recorded. A global
 * environment clears the proxy variables before any test runs, so loopback traffic goes direct.
 */
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <set>
#include <thread>

#include "tests/tavrik_client/client_harness.hpp"

namespace tavrik_sign_core::tavrik_client {
namespace {

using namespace std::chrono_literals;
using tavrik_fake_service::Endpoint;
using tavrik_fake_service::FakeService;
using tavrik_fake_service::Reply;
using tavrik_fake_service::ServiceOptions;
using testing::client_for;
using testing::error_text;
using testing::load;

// Registered during static initialization; gtest takes the environment object and runs its SetUp
// before the first test.
[[maybe_unused]] const auto* no_proxy =
    ::testing::AddGlobalTestEnvironment(new testing::NoProxyEnvironment);

// Only the names, as a set: order and repeats are ignored, so a check compares exactly which
// headers were sent.
std::set<std::string> header_names(const tavrik_fake_service::RecordedRequest& request) {
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers) {
        names.insert(name);
    }
    return names;
}

// The kind of a failure with its text, for tables of expected failures.
std::string kind_and_text(const AgentError& error) {
    // InvalidResponse is checked first, then Network and Server; any other kind falls back to the
    // client's full error text.
    if (const auto* invalid = error.get<err::InvalidResponse>())
        return "InvalidResponse: " + invalid->text;
    if (const auto* network = error.get<err::Network>())
        return "Network: " + network->text;
    if (const auto* server = error.get<err::Server>())
        return "Server: " + server->message;
    return error_text(error);
}

// The token abc= goes out percent-encoded as abc%3D in the last path segment, and the record
// echoes it as request_id. The header set must be exactly Host, user-agent and accept.
TEST(Exchange, LoadSendsOnlyTheDefaultHeaders) {
    FakeService service{ServiceOptions{}};
    ServerClient client = client_for(service.origin(), "abc=");
    auto loaded = load(client);
    ASSERT_TRUE(loaded.has_value()) << error_text(loaded.error());
    EXPECT_EQ(loaded->request_id, "abc=");

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& get = requests[0];
    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.path, "/api/signing-agent/requests/abc%3D");
    EXPECT_EQ(get.version, "HTTP/1.1");
    EXPECT_EQ(header_names(get), (std::set<std::string>{"Host", "user-agent", "accept"}));
    EXPECT_EQ(get.header("user-agent"), user_agent());
    EXPECT_EQ(get.header("accept"), "*/*");
    EXPECT_EQ(get.body, "");
}

// The POST adds content-type and Content-Length to the default headers. Because the header set is
// compared exactly, any extra header such as Expect fails the test.
TEST(Exchange, PostCarriesTheJsonBodyWithItsContentType) {
    FakeService service{ServiceOptions{}};
    ServerClient client = client_for(service.origin(), "tok");
    // Large enough that a client would otherwise ask for "100-continue".
    const std::string body = R"({"reason":")" + std::string(3000, 'x') + R"("})";
    runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 1});
    auto answer = runtime.block_on(
        request_json(client, Method::Post, "cancel", body, &protocol::read_json_value));
    ASSERT_TRUE(answer.has_value()) << error_text(answer.error());
    // The service's default cancel reply carries status "cancelled".
    EXPECT_EQ((*answer)["status"], "cancelled");

    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& post = requests[0];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.path, "/api/signing-agent/requests/tok/cancel");
    EXPECT_EQ(post.body, body);
    EXPECT_EQ(post.header("content-type"), "application/json");
    EXPECT_EQ(header_names(post), (std::set<std::string>{"Host", "user-agent", "accept",
                                                         "content-type", "Content-Length"}));
}

// A string error in the body becomes the message, and a reason in the body replaces the table's,
// so 400 with bad_body keeps an empty message. A non-string error, a non-JSON body or an empty
// body fall back to status_reason and status_message. A 404 with error "x" still takes
// invalid_token from the table.
TEST(Exchange, RepliesOutsideSuccessBecomeServerErrors) {
    struct Case {
        Reply reply;
        std::uint16_t status;
        const char* reason;
        const char* message;
    };
    const Case cases[] = {
        {{.status = 404, .body = R"({"error":"x"})"}, 404, "invalid_token", "x"},
        {{.status = 410}, 410, "request_expired", "operação expirada"},
        {{.status = 500,
          .body = "<html><body>falhou</body></html>",
          .headers = {{"Content-Type", "text/html"}}},
         500,
         "server_error",
         "erro interno do servidor"},
        {{.status = 302, .headers = {{"Location", "/elsewhere"}}},
         302,
         "unexpected",
         "resposta inesperada do servidor (302)"},
        {{.status = 400, .body = R"({"error":"","reason":"bad_body","extra":1})"},
         400,
         "bad_body",
         ""},
        {{.status = 403, .body = R"({"error":7})"},
         403,
         "invalid_token",
         "operação não encontrada ou token inválido"},
        // The body is cut short: it counts as empty, so the tables speak.
        {{.status = 503, .body = R"({"error":"fora do ar","reason":"maintenance"})", .close = true},
         503,
         "server_error",
         "erro interno do servidor"},
    };
    // All replies are queued before any load, and each load takes the next one, so cases and
    // replies pair up by position.
    FakeService service{ServiceOptions{}};
    for (const auto& c : cases) {
        service.add_reply(Endpoint::Request, c.reply);
    }
    for (const auto& c : cases) {
        ServerClient client = client_for(service.origin(), "t");
        auto loaded = load(client);
        ASSERT_FALSE(loaded.has_value()) << c.status;
        const auto* server = loaded.error().get<err::Server>();
        ASSERT_NE(server, nullptr) << c.status << ": " << error_text(loaded.error());
        EXPECT_EQ(server->status, c.status);
        EXPECT_EQ(server->reason, c.reason) << c.status;
        EXPECT_EQ(server->message, c.message) << c.status;
    }
    // One request per reply: the redirect was not followed.
    EXPECT_EQ(service.requests().size(), std::size(cases));
}

// Three replies in turn. First, a 200 record without status: its object closes at column 18, where
// the missing field is found. Second, a 204 whose empty body fails to parse at column 0. Third, a
// valid record cut short by close, which is a network error, not an invalid response.
TEST(Exchange, SuccessThatIsNotTheRecordIsAnInvalidResponse) {
    FakeService service{ServiceOptions{}};
    service.add_reply(Endpoint::Request, {.status = 200, .body = R"({"request_id":"r"})"});
    service.add_reply(Endpoint::Request, {.status = 204});
    service.add_reply(Endpoint::Request, {.body = testing::valid_request_info, .close = true});
    const std::string expected[] = {
        "InvalidResponse: missing field `status` at line 1 column 18",
        "InvalidResponse: EOF while parsing a value at line 1 column 0",
        "Network: erro de comunicação",  // the body was cut short
    };
    for (const auto& text : expected) {
        ServerClient client = client_for(service.origin(), "t");
        auto loaded = load(client);
        ASSERT_FALSE(loaded.has_value()) << text;
        EXPECT_EQ(kind_and_text(loaded.error()), text);
    }
}

// A server may close a kept-alive connection instead of answering; had the
// POST gone out on it, libcurl would send it again on a new one.
TEST(Exchange, EachPostGoesOutOnceWhenTheServerDropsTheConnection) {
    // Each POST endpoint gets a fresh service with three drop replies queued; a resent POST would
    // be served and recorded too, raising the count past 2.
    for (Endpoint endpoint : {Endpoint::Certificate, Endpoint::Signature, Endpoint::Cancel}) {
        const std::string segment(tavrik_fake_service::endpoint_name(endpoint));
        FakeService service{ServiceOptions{}};
        for (int i = 0; i < 3; ++i) service.add_reply(endpoint, {.drop = true});
        ServerClient client = client_for(service.origin(), "tok");
        runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 1});
        // The GET and the POST run in one coroutine on one runtime, so the POST can reuse the
        // connection the GET left open.
        auto posted = runtime.block_on([&]() -> asio::awaitable<Result<nlohmann::json>> {
            // The load leaves its connection open for the next request.
            auto loaded = co_await request_json(client, Method::Get, "", std::nullopt,
                                                &protocol::read_request_info);
            EXPECT_TRUE(loaded.has_value()) << segment;
            co_return co_await request_json(client, Method::Post, segment, R"({"x":1})",
                                            &protocol::read_json_value);
        }());
        ASSERT_FALSE(posted.has_value()) << segment;
        ASSERT_TRUE(posted.error().is<err::Network>()) << error_text(posted.error());
        EXPECT_EQ(posted.error().get<err::Network>()->text, "requisição inválida") << segment;

        auto requests = service.requests();
        // Only the GET and one POST were recorded: the dropped POST was reported as an invalid
        // request instead of being sent again.
        ASSERT_EQ(requests.size(), 2u) << segment;
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].path, "/api/signing-agent/requests/tok/" + segment);
    }
}

// The tokens "." and ".." are not removed as dot segments; the recorded paths keep them as they
// are. The load results are ignored.
TEST(Exchange, RequestPathGoesOutAsBuilt) {
    FakeService service{ServiceOptions{}};
    for (const std::string token : {".", ".."}) {
        ServerClient client = client_for(service.origin(), token);
        (void)load(client);
    }
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/signing-agent/requests/.");
    EXPECT_EQ(requests[1].path, "/api/signing-agent/requests/..");
}

// Three replies: exactly kMaxReplyBodyBytes of filler, one byte more, and a 500 with 300u << 20 =
// 314572800 bytes. At the limit the filler is read whole and fails to parse. One byte over is
// abandoned as a communication error. The oversized 500 still becomes a Server error with the
// table's message.
TEST(Exchange, ReplyBodyOverTheLimitIsAbandoned) {
    FakeService service{ServiceOptions{}};
    service.add_reply(Endpoint::Request, {.filler_bytes = kMaxReplyBodyBytes});
    service.add_reply(Endpoint::Request, {.filler_bytes = kMaxReplyBodyBytes + 1});
    service.add_reply(Endpoint::Request, {.status = 500, .filler_bytes = 300u << 20});
    const std::string expected[] = {
        // At the limit the body is read whole, and is just not the record.
        "InvalidResponse: expected value at line 1 column 1",
        "Network: erro de comunicação",
        "Server: erro interno do servidor",
    };
    for (const auto& text : expected) {
        ServerClient client = client_for(service.origin(), "t");
        auto loaded = load(client);
        ASSERT_FALSE(loaded.has_value()) << text;
        EXPECT_EQ(kind_and_text(loaded.error()), text);
    }
}

// The service is started and destroyed in a scope, which leaves an origin where it no longer
// listens; the refused connection gives the connect-failure text.
TEST(Exchange, RefusedConnectionCannotConnect) {
    std::string origin;
    {
        FakeService gone{ServiceOptions{}};
        origin = gone.origin();
    }
    ServerClient client = client_for(origin, "t");
    auto loaded = load(client);
    ASSERT_FALSE(loaded.has_value());
    ASSERT_TRUE(loaded.error().is<err::Network>()) << error_text(loaded.error());
    EXPECT_EQ(loaded.error().get<err::Network>()->text, "não foi possível conectar ao servidor");
}

// The reply is delayed 30 s while total_timeout is 300 ms. The load must fail with the timeout
// text within 5 s, far short of the delay.
TEST(Exchange, ServerThatNeverAnswersTimesOut) {
    FakeService service{ServiceOptions{}};
    service.add_reply(Endpoint::Request, {.body = testing::valid_request_info, .delay_ms = 30'000});
    ClientSettings settings;
    settings.total_timeout = 300ms;
    ServerClient client = client_for(service.origin(), "t", settings);
    const auto started = std::chrono::steady_clock::now();
    auto loaded = load(client);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(loaded.has_value());
    ASSERT_TRUE(loaded.error().is<err::Network>()) << error_text(loaded.error());
    EXPECT_EQ(loaded.error().get<err::Network>()->text, "tempo esgotado");
    EXPECT_LT(took, 5s);
}

// A 50 ms timer spawned on the same executor must fire before the 400 ms reply arrives, and the
// test expects it to fire on the main thread. This shows that request_json suspends the coroutine
// rather than blocking the thread that block_on runs it on.
TEST(Exchange, WaitingForTheServerLeavesTheMainThreadFree) {
    FakeService service{ServiceOptions{}};
    service.add_reply(Endpoint::Request, {.body = testing::valid_request_info, .delay_ms = 400});
    ServerClient client = client_for(service.origin(), "t");
    const auto main_thread = std::this_thread::get_id();
    struct Trace {
        std::optional<std::chrono::steady_clock::time_point> timer_fired, reply_arrived;
        std::thread::id timer_thread;
        bool loaded = false;
    };
    runtime::Runtime runtime(runtime::RuntimeOptions{.worker_threads = 1});
    Trace trace = runtime.block_on([&]() -> asio::awaitable<Trace> {
        Trace t;
        auto executor = co_await asio::this_coro::executor;
        asio::co_spawn(
            executor,
            [&t]() -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
                co_await timer.async_wait(asio::use_awaitable);
                t.timer_fired = std::chrono::steady_clock::now();
                t.timer_thread = std::this_thread::get_id();
            },
            asio::detached);
        auto loaded = co_await request_json(client, Method::Get, "", std::nullopt,
                                            &protocol::read_request_info);
        t.reply_arrived = std::chrono::steady_clock::now();
        t.loaded = loaded.has_value();
        co_return t;
    }());
    EXPECT_TRUE(trace.loaded);
    ASSERT_TRUE(trace.timer_fired && trace.reply_arrived);
    // Both timestamps were checked to be set above before they are compared here.
    EXPECT_LT(*trace.timer_fired, *trace.reply_arrived);
    EXPECT_EQ(trace.timer_thread, main_thread);
}

}  // namespace
}  // namespace tavrik_sign_core::tavrik_client
