// virtual_piv_card: a PIV card of the project's own in the virtual reader of
// vsmartcard-vpcd. It connects to the reader's port on loopback, answers until
// the reader closes the connection, and leaves the reader empty when it ends.

#include <openssl/pem.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/virtual_piv_card/apdu.hpp"
#include "tools/virtual_piv_card/piv_card.hpp"
#include "tools/virtual_piv_card/transport.hpp"

namespace {

using virtual_piv_card::Bytes;

// The reader's one-byte controls.
constexpr std::uint8_t kPowerOff = 0;
constexpr std::uint8_t kPowerOn = 1;
constexpr std::uint8_t kReset = 2;
constexpr std::uint8_t kAskAtr = 4;

// T=1, and historical bytes that name no card a driver knows by its ATR.
const Bytes kAtr = [] {
    // Built once at start-up: the fixed leading bytes, the ten history characters, then a check
    // byte.
    Bytes atr = virtual_piv_card::hex_bytes("3B 8A 80 01");
    const std::string history = "TavrikVPIV";
    atr.insert(atr.end(), history.begin(), history.end());
    // The check byte is the XOR of every byte after the first, so the XOR over those bytes, the
    // check byte included, is zero.
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < atr.size(); ++i) check ^= atr[i];
    atr.push_back(check);
    return atr;
}();

// Reads the whole file as raw bytes; an empty file gives an empty certificate without an error.
Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The unique_ptr closes the FILE on every path, including the throw below.
virtual_piv_card::EvpKey read_private_key(const std::string& path) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                            &std::fclose);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    // Only an RSA key of exactly 2048 bits is accepted, which matches the 256-byte blocks
    // PivApplication works on; a file that does not parse fails the same check.
    virtual_piv_card::EvpKey key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA ||
        EVP_PKEY_get_bits(key.get()) != 2048)
        throw std::runtime_error(path + " holds no RSA 2048 private key");
    return key;
}

void serve(virtual_piv_card::ReaderConnection& reader, virtual_piv_card::CardSession& card,
           bool trace) {
    // Messages are handled one at a time until receive reports the connection closed, and then
    // main returns 0.
    while (auto message = reader.receive()) {
        // A one-byte message is a reader control and never an APDU, since parse_command needs four
        // bytes; unknown controls are ignored and get no reply.
        if (message->size() == 1) {
            switch ((*message)[0]) {
                case kAskAtr:
                    reader.send(kAtr);
                    break;
                case kPowerOff:
                case kPowerOn:
                case kReset:
                    // Power on, power off and reset all clear the session's chain and remainder
                    // and the application's selection and PIN state; only kAskAtr gets an answer.
                    card.reset();
                    break;
                default:
                    break;
            }
            continue;
        }
        // Every other message is treated as an APDU and gets exactly one answer, even when it does
        // not parse.
        Bytes answer = card.transmit(*message);
        if (trace)
            std::cerr << "> " << virtual_piv_card::hex_text(*message) << "\n< "
                      << virtual_piv_card::hex_text(answer) << "\n";
        reader.send(answer);
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"A PIV card in vsmartcard-vpcd's virtual reader"};
    int port = 0;
    std::string mode = "normal";
    std::string certificate;
    std::string key;
    std::string pin;
    int tries = 3;
    bool trace = false;
    app.add_option("--port", port, "the reader's port on 127.0.0.1")->required();
    app.add_option("--mode", mode,
                   "normal: the certificate and key in slot 9A; blank: the PIV application "
                   "with no certificate; unknown: a card that answers nothing")
        ->check(CLI::IsMember({"normal", "blank", "unknown"}));
    app.add_option("--certificate", certificate, "DER certificate of slot 9A");
    app.add_option("--key", key, "PEM RSA 2048 private key of slot 9A");
    app.add_option("--pin", pin, "the application PIN, 6 to 8 characters");
    app.add_option("--tries", tries, "wrong PINs before the PIN is blocked")
        ->check(CLI::Range(1, 15));
    app.add_flag("--trace", trace, "write every command and answer to standard error");
    // CLI11_PARSE returns from main on bad or missing options and on --help.
    CLI11_PARSE(app, argc, argv);

    try {
        std::unique_ptr<virtual_piv_card::Application> application;
        if (mode == "unknown") {
            application = std::make_unique<virtual_piv_card::UnknownApplication>();
        } else {
            // The PIN length is checked for normal and blank cards; unknown mode ignores --pin,
            // --tries, --certificate and --key.
            if (pin.size() < 6 || pin.size() > 8)
                throw std::runtime_error("--pin needs 6 to 8 characters");
            virtual_piv_card::PivSettings settings{pin, tries, std::nullopt};
            if (mode == "normal") {
                if (certificate.empty() || key.empty())
                    throw std::runtime_error("a normal card needs --certificate and --key");
                // A blank card leaves authentication empty, so GET DATA finds no certificate
                // object and GENERAL AUTHENTICATE answers 6A88.
                settings.authentication =
                    virtual_piv_card::SlotContents{read_file(certificate), read_private_key(key)};
            }
            application = std::make_unique<virtual_piv_card::PivApplication>(std::move(settings));
        }
        // card holds a reference to application, which is declared first and so is destroyed after
        // card and reader.
        virtual_piv_card::CardSession card(*application);
        // Connecting is retried for up to ten seconds, so the card may be started before the
        // reader listens.
        virtual_piv_card::ReaderConnection reader(port, std::chrono::seconds(10));
        serve(reader, card, trace);
    } catch (const std::exception& e) {
        // Bad settings, unreadable files, a missing reader and socket failures all end here with
        // exit status 1.
        std::cerr << "virtual_piv_card: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
