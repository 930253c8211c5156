// Makes the client load the libcurl the system's loader finds first and try
// one request, and says how far it came: for tests that put a stand-in
// libcurl first on the library path. Log events go to standard error.
//
//     tavrik_curl_probe runtime         the runtime, which loads libcurl
//     tavrik_curl_probe load [CA-FILE]  a GET of a request, trusting CA-FILE

#include <cstdio>
#include <string>
#include <string_view>

#include "core/log/log.hpp"
#include "core/protocol/records.hpp"
#include "core/runtime/curl_api.hpp"
#include "core/runtime/runtime.hpp"
#include "core/tavrik_client/request.hpp"

using namespace tavrik_sign_core;

int main(int argc, char** argv) {
    log::install(*log::Filter::parse("warn"), false,
                 [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
    const std::string mode = argc > 1 ? argv[1] : "";
    auto runtime = runtime::Runtime::create(runtime::RuntimeOptions{.worker_threads = 1});
    if (!runtime) {
        std::printf("runtime: %s\n", runtime.error().text.c_str());
        return 0;
    }
    std::printf("runtime: ok\ntls: %s\n", runtime::curl().tls_library.c_str());
    if (mode != "load")
        return 0;

    tavrik_client::ClientSettings settings;
    if (argc > 2)
        settings.extra_ca_file = argv[2];
    // Nothing listens there; a request that goes out fails to connect.
    const protocol::LaunchRequest launch{url::parse_url("https://127.0.0.1:9").value(), "t"};
    auto client = tavrik_client::new_server_client(launch, settings);
    if (!client) {
        std::printf("client: %s\n", fmt_agent_error(client.error()).c_str());
        return 0;
    }
    auto loaded = (*runtime)->block_on(tavrik_client::request_json(
        *client, tavrik_client::Method::Get, "", std::nullopt, &protocol::read_request_info));
    std::printf("load: %s\n", loaded ? "ok" : fmt_agent_error(loaded.error()).c_str());
    return 0;
}
