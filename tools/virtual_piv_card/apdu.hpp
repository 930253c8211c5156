#pragma once

// Command and response APDUs, and what every card does the same way whatever
// its application: command chaining on the way in, and long answers handed
// out in GET RESPONSE chunks on the way out.

#include <cstdint>
#include <optional>

#include "tools/virtual_piv_card/transport.hpp"

namespace virtual_piv_card {

struct Command {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    Bytes data;
    // The length expected back; none when the command asks for no data.
    std::optional<std::size_t> le;
};

struct Response {
    Bytes data;
    std::uint16_t sw = 0x9000;
};

// Status words the cards answer with.
namespace sw {
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kAuthenticationBlocked = 0x6983;
constexpr std::uint16_t kWrongData = 0x6A80;
constexpr std::uint16_t kNotFound = 0x6A82;
constexpr std::uint16_t kReferenceNotFound = 0x6A88;
constexpr std::uint16_t kWrongParameters = 0x6B00;
constexpr std::uint16_t kInstructionNotSupported = 0x6D00;
constexpr std::uint16_t kClassNotSupported = 0x6E00;
}  // namespace sw

// Short and extended forms; nothing for bytes that are no APDU.
std::optional<Command> parse_command(const Bytes& apdu);

Bytes hex_bytes(std::string_view hex);
std::string hex_text(const Bytes& bytes);

// What an application answers to a whole command, chaining already undone.
class Application {
  public:
    virtual ~Application() = default;
    virtual Response respond(const Command& command) = 0;
    // Power off or reset: whatever the card forgets then.
    virtual void reset() = 0;
};

class CardSession {
  public:
    explicit CardSession(Application& application) : application_(application) {}

    Bytes transmit(const Bytes& apdu);
    void reset();

  private:
    Bytes answer(Response response, std::size_t chunk);

    Application& application_;
    // The data of the chained commands so far.
    std::optional<Command> chain_;
    // What the last answer left for GET RESPONSE.
    Bytes pending_;
};

}  // namespace virtual_piv_card
