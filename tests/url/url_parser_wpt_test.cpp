// Runs the web-platform-tests URL cases (url/resources/urltestdata.json):
// every case, with or without a base URL, must give the expected components
// or the expected failure.

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/url/url.hpp"

namespace tavrik_sign_core::url {
namespace {

using nlohmann::json;

json load_cases() {
    // The data folder macro is joined with the literal at compile time.
    std::ifstream in(TAVRIK_TEST_DATA_DIR "/wpt-url/urltestdata.json");
    // A missing file gives an empty array instead of an exception, so the test's ASSERT names the
    // missing file.
    if (!in)
        return json::array();
    return json::parse(in);
}

std::string search_of(const Url& url) {
    // An empty query gives "", as does no query, matching the search field of the test data.
    return url.query && !url.query->empty() ? "?" + *url.query : "";
}

std::string hash_of(const Url& url) {
    return url.fragment && !url.fragment->empty() ? "#" + *url.fragment : "";
}

std::string port_of(const Url& url) {
    return url.port ? std::to_string(*url.port) : "";
}

// Empty when the URL matches the case; otherwise what differs.
std::string compare(const json& expected, const Url& url) {
    const std::string hostname = url.host_text();
    // host carries ":port" only when a port is stored; a default port is not stored.
    const std::string host = url.port ? hostname + ":" + port_of(url) : hostname;
    const std::pair<const char*, std::string> fields[] = {
        {"href", url.href()},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", host},
        {"hostname", hostname},
        {"port", port_of(url)},
        {"pathname", url.pathname()},
        {"search", search_of(url)},
        {"hash", hash_of(url)},
        {"origin", url.origin()},
    };
    std::string differences;
    for (const auto& [name, actual] : fields) {
        // Only fields the case lists are compared; failure cases list none.
        if (!expected.contains(name))
            continue;
        const std::string want = expected[name].get<std::string>();
        if (want != actual)
            differences +=
                std::string(" ") + name + ": got \"" + actual + "\" want \"" + want + "\";";
    }
    return differences;
}

// Empty when the case passes.
std::string run_case(const json& test) {
    const std::string input = test["input"].get<std::string>();
    // Starts as a failure and is overwritten in either branch below.
    std::expected<Url, UrlError> parsed = std::unexpected(UrlError{});
    if (test["base"].is_null()) {
        parsed = parse_url(input);
    } else {
        auto base = parse_url(test["base"].get<std::string>());
        // A base that does not parse is reported as its own failure, instead of parsing the input
        // without a base.
        if (!base)
            return "base does not parse: " + base.error().message();
        parsed = parse_url(input, *base);
    }
    const bool should_fail = test.value("failure", false);
    // A failure case passes only when parsing fails; the error message is not checked.
    if (should_fail)
        return parsed ? "parsed as " + parsed->href() + ", want failure" : "";
    if (!parsed)
        return "failed with \"" + parsed.error().message() + "\"";
    return compare(test, *parsed);
}

TEST(WptUrlTestData, EveryCasePasses) {
    const json cases = load_cases();
    ASSERT_TRUE(cases.is_array() && !cases.empty()) << "urltestdata.json is missing";
    int total = 0, passed = 0, without_base = 0;
    for (const json& test : cases) {
        // Plain strings in the array are comments, not cases.
        if (!test.is_object())
            continue;  // comments
        ++total;
        if (test["base"].is_null())
            ++without_base;
        const std::string result = run_case(test);
        if (result.empty()) {
            ++passed;
        } else {
            // dump() prints the JSON with quotes and escapes, so invisible or control characters
            // in the input show up.
            ADD_FAILURE() << "input " << test["input"].dump() << " base " << test["base"].dump()
                          << ": " << result;
        }
    }
    std::cout << "WPT urltestdata: " << passed << " of " << total << " cases pass (" << without_base
              << " without a base URL)\n";
    // Each failing case already added a failure above; this also fails the test when any did.
    EXPECT_EQ(passed, total);
}

}  // namespace
}  // namespace tavrik_sign_core::url
