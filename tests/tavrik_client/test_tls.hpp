#pragma once

// TLS material made with the openssl tool for one test run, in a temporary
// folder removed afterwards: a test CA, a server certificate it issued for
// 127.0.0.1 and localhost, one it issued for another host, and a
// self-signed certificate for 127.0.0.1 that no one trusts.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace tavrik_sign_core::testing {

class TestTls {
  public:
    TestTls() {
        dir_ = tavrik_test::make_temporary_folder("tavrik-tls");
        run("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Tavrik-Test-CA"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
            " -keyout " +
            file("ca.key") + " -out " + file("ca.pem"));
        issue("server", "subjectAltName=IP:127.0.0.1,DNS:localhost");
        issue("wrong-host", "subjectAltName=DNS:other.example");
        run("req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " +
            file("untrusted.key") + " -out " + file("untrusted.pem"));
    }
    ~TestTls() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    TestTls(const TestTls&) = delete;
    TestTls& operator=(const TestTls&) = delete;

    std::string ca() const { return file("ca.pem"); }
    // "server", "wrong-host" or "untrusted".
    std::string cert(const std::string& name) const { return file(name + ".pem"); }
    std::string key(const std::string& name) const { return file(name + ".key"); }

  private:
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    void run(const std::string& arguments) const {
        std::string command = "openssl " + arguments + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("openssl failed: " + command);
        }
    }

    void issue(const std::string& name, const std::string& extension) const {
        std::string ext_file = file(name + ".ext");
        run("req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " + file(name + ".key") +
            " -out " + file(name + ".csr"));
        std::string write = "printf '%s\\n' '" + extension + "' > " + ext_file;
        if (std::system(write.c_str()) != 0) {
            throw std::runtime_error("cannot write " + ext_file);
        }
        run("x509 -req -in " + file(name + ".csr") + " -CA " + file("ca.pem") + " -CAkey " +
            file("ca.key") + " -CAcreateserial -days 2 -extfile " + ext_file + " -out " +
            file(name + ".pem"));
    }

    std::filesystem::path dir_;
};

}  // namespace tavrik_sign_core::testing
