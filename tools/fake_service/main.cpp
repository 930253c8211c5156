// tavrik-fake-service: the fake signing service as a program, for the demo
// and for tests that run the agent as a user would. Prints the port it
// listens on as the first line of standard output.

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "tools/fake_service/fake_service.hpp"

namespace {

// The signal handler only sets this flag, and the main loop polls it.
std::atomic<bool> interrupted{false};

extern "C" void on_signal(int) {
    interrupted = true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file throws, which main reports before exiting with status 1.
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Fake signing service on a loopback port"};
    int port = 0;
    std::string host = "127.0.0.1";
    std::string script_file;
    std::string record_file;
    std::string tls_cert;
    std::string tls_key;
    bool once = false;
    app.add_option("--port", port, "port to listen on; 0 picks a free one");
    app.add_option("--host", host, "loopback address to listen on")
        ->check(CLI::IsMember({"127.0.0.1", "::1"}));
    app.add_option("--script", script_file, "JSON file of scripted replies per endpoint");
    app.add_option("--record", record_file, "file rewritten with every request received");
    auto* cert = app.add_option("--tls-cert", tls_cert, "PEM certificate: serve HTTPS");
    auto* key = app.add_option("--tls-key", tls_key, "PEM private key of --tls-cert");
    // Each of the two options requires the other, so HTTPS always gets both files.
    cert->needs(key);
    key->needs(cert);
    app.add_flag("--once", once, "exit after answering a signature or a cancel");
    // Returns from main on a parse error or on --help.
    CLI11_PARSE(app, argc, argv);

    try {
        tavrik_fake_service::ServiceOptions options;
        options.host = host;
        options.port = port;
        if (!script_file.empty()) {
            options.script = tavrik_fake_service::parse_script(read_file(script_file));
        }
        if (!tls_cert.empty()) {
            options.tls = tavrik_fake_service::TlsFiles{tls_cert, tls_key};
        }
        // endl flushes, so a process reading the pipe sees each note at once.
        options.note = [](const std::string& line) { std::cout << line << std::endl; };
        if (!record_file.empty()) {
            options.recorded = [record_file](const auto& requests) {
                // Truncates and rewrites the file after every request, so it always holds the
                // whole list so far.
                std::ofstream out(record_file, std::ios::trunc);
                out << tavrik_fake_service::requests_to_json(requests);
            };
        }
        // Installed before the service starts, so an early interrupt still leads to an orderly
        // stop.
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        tavrik_fake_service::FakeService service(std::move(options));
        // Flushed at once as the first line, for a parent process waiting on it.
        std::cout << service.port() << std::endl;
        std::cout << "listening on " << service.origin() << std::endl;
        // Polls every 50 ms; with --once it leaves after the first signature or cancel has been
        // answered.
        while (!interrupted && !(once && service.finished())) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Let the last reply leave before the port closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        service.stop();
    } catch (const std::exception& failure) {
        // Errors thrown during setup, such as a failed bind or unusable TLS files, end here with
        // exit status 1.
        std::cerr << "tavrik-fake-service: " << failure.what() << std::endl;
        return 1;
    }
    return 0;
}
