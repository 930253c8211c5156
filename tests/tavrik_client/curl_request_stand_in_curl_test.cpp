// The client against a libcurl other than Debian's OpenSSL build: a stand-in
// found first on the library path, which reports another TLS library or
// refuses an option, and a file in libcurl's place that cannot be loaded.

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kStandInFolder = TAVRIK_STAND_IN_CURL_DIR;

// The probe's path goes in front of the arguments, and the probe runs for at most 30 seconds. The
// probe exits 0 whatever it printed, so any other status fails the test with its standard error;
// the result is still returned for the caller's checks.
tavrik_test::ProcessResult probe(std::vector<std::string> args, tavrik_test::EnvChanges env = {}) {
    args.insert(args.begin(), TAVRIK_CURL_PROBE);
    tavrik_test::ProcessOptions options;
    options.env_changes = std::move(env);
    options.timeout = std::chrono::seconds(30);
    auto result = tavrik_test::run_process(args, options);
    EXPECT_EQ(result.exit_status, 0) << result.stderr_text;
    return result;
}

const std::string kCaFile = TAVRIK_TEST_DATA_DIR "/certs/root-ca.der";
// The load line of a request that ended with the communication-error text, which the rows below
// expect when the client stops a request before it goes out.
const std::string kRefused = "load: falha de rede: erro de comunicação\n";

TEST(StandInCurl, TheExtraCaFileNeedsALibcurlOnTheLibsslItLoaded) {
    struct Row {
        std::string what;
        tavrik_test::EnvChanges env;
        std::string tls;  // what the probe says libcurl uses
    };
    const std::vector<Row> rows = {
        {"GnuTLS", {{"LD_LIBRARY_PATH", kStandInFolder}}, "GnuTLS/3.7.9"},
        {"mbedTLS",
         {{"LD_LIBRARY_PATH", kStandInFolder}, {"TAVRIK_STAND_IN_TLS", "mbedTLS/2.28.3"}},
         "mbedTLS/2.28.3"},
        // OpenSSL built into libcurl itself: the process holds no libssl of
        // libcurl's whose function could be used.
        {"OpenSSL without libssl",
         {{"LD_LIBRARY_PATH", kStandInFolder}, {"TAVRIK_STAND_IN_TLS", "OpenSSL/3.0.11"}},
         "OpenSSL/3.0.11"},
    };
    // For each row the probe prints the reported TLS name, and the load fails with kRefused. An
    // ERROR log line also names that TLS library as the reason the extra CA file cannot be used.
    for (const Row& row : rows) {
        auto result = probe({"load", kCaFile}, row.env);
        EXPECT_THAT(result.stdout_text, HasSubstr("tls: " + row.tls + "\n")) << row.what;
        EXPECT_THAT(result.stdout_text, HasSubstr(kRefused)) << row.what;
        EXPECT_THAT(result.stderr_text,
                    HasSubstr(" ERROR o arquivo de CAs extra só pode ser usado por uma libcurl "
                              "sobre o OpenSSL da libssl que ela carrega; a libcurl carregada "
                              "usa " +
                              row.tls + "\n"))
            << row.what;
    }
    // Debian's libcurl takes the file, and the request goes out.
    auto real = probe({"load", kCaFile});
    EXPECT_THAT(real.stdout_text, HasSubstr("tls: OpenSSL/"));
    EXPECT_THAT(real.stdout_text, HasSubstr("\nload: "));
    EXPECT_THAT(real.stdout_text, Not(HasSubstr(kRefused)));
    EXPECT_EQ(real.stderr_text, "");
}

TEST(StandInCurl, WithoutTheExtraCaFileAnyTlsLibraryServes) {
    auto result = probe({"load"}, {{"LD_LIBRARY_PATH", kStandInFolder}});
    EXPECT_THAT(result.stdout_text, HasSubstr("tls: GnuTLS/3.7.9\n"));
    // The request goes out; the stand-in connects nowhere.
    EXPECT_THAT(result.stdout_text,
                HasSubstr("load: falha de rede: não foi possível conectar ao servidor\n"));
    EXPECT_EQ(result.stderr_text, "");
}

TEST(StandInCurl, ARefusedOptionEndsTheRequestBeforeItStarts) {
    struct Row {
        const char* name;
        CURLoption option;
    };
    const std::vector<Row> rows = {
        {"CURLOPT_SSL_VERIFYPEER", CURLOPT_SSL_VERIFYPEER},
        {"CURLOPT_SSL_VERIFYHOST", CURLOPT_SSL_VERIFYHOST},
        {"CURLOPT_PROTOCOLS_STR", CURLOPT_PROTOCOLS_STR},
        {"CURLOPT_FOLLOWLOCATION", CURLOPT_FOLLOWLOCATION},
        {"CURLOPT_SSLVERSION", CURLOPT_SSLVERSION},
        {"CURLOPT_TIMEOUT_MS", CURLOPT_TIMEOUT_MS},
    };
    for (const Row& row : rows) {
        auto result = probe({"load"}, {{"LD_LIBRARY_PATH", kStandInFolder},
                                       {"TAVRIK_STAND_IN_REFUSE", std::to_string(row.option)}});
        EXPECT_THAT(result.stdout_text, HasSubstr(kRefused)) << row.name;
        EXPECT_THAT(result.stderr_text, HasSubstr(std::string(" ERROR a libcurl recusou a opção ") +
                                                  row.name + " (CURLcode 48)"))
            << row.name;
    }
}

// A file of 128 'x' bytes takes libcurl's name in a fresh folder that comes first on the library
// path. The runtime cannot be created, and the probe prints the loader's own message, which names
// the file and its invalid ELF header.
TEST(StandInCurl, AnUnloadableLibcurlIsExplainedByTheLoader) {
    const auto folder = tavrik_test::make_temporary_folder("tavrik-curl");
    std::ofstream(folder / "libcurl.so.4") << std::string(128, 'x');
    auto result = probe({"runtime"}, {{"LD_LIBRARY_PATH", folder.string()}});
    // The folder is removed right after the probe ran; the check below needs only its path.
    std::filesystem::remove_all(folder);
    EXPECT_EQ(result.stdout_text,
              "runtime: libcurl could not be loaded: " + (folder / "libcurl.so.4").string() +
                  ": invalid ELF header\n");
}

}  // namespace
