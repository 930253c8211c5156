// Two POSTs on one kept-alive connection to the fake signing service, the way
// the agent sends a certificate and then a signature: how long the second
// POST waits for its reply when the service sends replies at once
// (TCP_NODELAY), against the baseline of a service that leaves Nagle's
// algorithm on. Each round opens a new connection to each service in turn;
// the medians and the median of the paired ratios are printed.
//
//   fake_service_bench [--rounds R]

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/timing.hpp"
#include "tools/fake_service/fake_service.hpp"

namespace {

using tavrik_bench::elapsed_ms;
using tavrik_bench::median;
using tavrik_fake_service::Endpoint;
using tavrik_fake_service::FakeService;
using tavrik_fake_service::Reply;

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

std::size_t discard(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

// One POST on `easy`, which keeps its connection open for the next.
void post(CURL* easy, const std::string& url, const std::string& body) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
        throw std::runtime_error("a POST to the fake service failed");
}

// The certificate, then the signature on the same connection; the time of
// the second, in milliseconds.
double second_post_ms(const FakeService& service) {
    Easy easy(curl_easy_init());
    if (!easy)
        throw std::runtime_error("curl_easy_init failed");
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard);
    const std::string base = service.origin() + "/api/signing-agent/requests/bench/";
    post(easy.get(), base + "certificate", R"({"certificate_der":"AAAA"})");
    const auto start = std::chrono::steady_clock::now();
    post(easy.get(), base + "signature", R"({"signature_value":"AAAA"})");
    const double ms = elapsed_ms(start);
    long connections = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_NUM_CONNECTS, &connections);
    if (connections != 0)
        throw std::runtime_error("the second POST did not reuse the connection");
    return ms;
}

std::unique_ptr<FakeService> start_service(bool tcp_nodelay, int rounds) {
    tavrik_fake_service::ServiceOptions options;
    options.tcp_nodelay = tcp_nodelay;
    const Reply ok{200, R"({"status":"ok"})", {{"Content-Type", "application/json"}}};
    options.script[Endpoint::Certificate] = std::vector<Reply>(rounds, ok);
    options.script[Endpoint::Signature] = std::vector<Reply>(rounds, ok);
    return std::make_unique<FakeService>(std::move(options));
}

}  // namespace

int main(int argc, char** argv) try {
    int rounds = 21;
    if (argc == 3 && std::string_view(argv[1]) == "--rounds")
        rounds = std::max(1, std::atoi(argv[2]));
    else if (argc != 1)
        throw std::runtime_error("usage: fake_service_bench [--rounds R]");
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto at_once = start_service(true, rounds);
    const auto nagle = start_service(false, rounds);
    std::vector<double> at_once_ms, nagle_ms, ratios;
    for (int round = 0; round < rounds; ++round) {
        // Which service goes first changes from round to round.
        const bool at_once_first = round % 2 == 0;
        const double first = second_post_ms(at_once_first ? *at_once : *nagle);
        const double second = second_post_ms(at_once_first ? *nagle : *at_once);
        at_once_ms.push_back(at_once_first ? first : second);
        nagle_ms.push_back(at_once_first ? second : first);
        ratios.push_back(at_once_ms.back() / nagle_ms.back());
    }
    std::printf("second POST on one connection, %d rounds, medians\n", rounds);
    std::printf("  replies sent at once (TCP_NODELAY)  %8.2f ms\n", median(at_once_ms));
    std::printf("  Nagle's algorithm left on           %8.2f ms\n", median(nagle_ms));
    std::printf("  paired ratio                        %8.3f\n", median(ratios));
    curl_global_cleanup();
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "fake_service_bench: %s\n", error.what());
    return 1;
}
