/*
 * Parses command APDUs and wraps an Application in a CardSession that does the transport-level
 * work. transmit parses first, then serves GET RESPONSE from pending_, gathers chained commands in
 * chain_ until the last link arrives, and only then passes the whole command to the application.
 * answer cuts the reply to at most Le bytes, and never more than 256, and keeps the rest in
 * pending_ for the next GET RESPONSE. Both pieces of state are cleared by reset, and pending_ is
 * also cleared by any command that is not served from it.
 */
#include "tools/virtual_piv_card/apdu.hpp"

#include <algorithm>
#include <stdexcept>

namespace virtual_piv_card {

namespace {

constexpr std::uint8_t kChainingBit = 0x10;
constexpr std::uint8_t kGetResponse = 0xC0;

// The status word alone, high byte first: 0x6700 gives 67 00.
Bytes status_only(std::uint16_t status) {
    return {static_cast<std::uint8_t>(status >> 8), static_cast<std::uint8_t>(status & 0xFF)};
}

}  // namespace

std::optional<Command> parse_command(const Bytes& apdu) {
    // Fewer than four bytes cannot hold CLA, INS, P1 and P2.
    if (apdu.size() < 4)
        return std::nullopt;
    Command command{apdu[0], apdu[1], apdu[2], apdu[3], {}, std::nullopt};
    const std::size_t rest = apdu.size() - 4;
    if (rest == 0)
        return command;
    const std::uint8_t* body = apdu.data() + 4;
    if (rest == 1) {
        // A single byte after the header is Le alone, with 00 standing for 256.
        command.le = body[0] == 0 ? 256 : body[0];
        return command;
    }
    if (body[0] != 0) {
        // Short form: Lc, the data, perhaps Le.
        const std::size_t lc = body[0];
        // Example: 00 A4 04 00 05 followed by five data bytes has rest 6, which equals 1 + Lc, so
        // there is no Le; one more trailing 00 makes rest 7 and Le 256.
        if (rest != 1 + lc && rest != 2 + lc)
            return std::nullopt;
        command.data.assign(body + 1, body + 1 + lc);
        if (rest == 2 + lc)
            command.le = body[1 + lc] == 0 ? 256 : body[1 + lc];
        return command;
    }
    // Extended form: a zero, then two bytes of Lc or of Le.
    if (rest == 3) {
        // Three bytes 00 HH LL with no data are an extended Le, with 00 00 standing for 65536.
        const std::size_t le = static_cast<std::size_t>(body[1] << 8 | body[2]);
        command.le = le == 0 ? 65536 : le;
        return command;
    }
    const std::size_t lc = static_cast<std::size_t>(body[1] << 8 | body[2]);
    // An extended Lc of zero is refused; otherwise the body is 3 + Lc bytes, or 5 + Lc with a
    // two-byte Le. Example: 00 00 05, five data bytes, then 00 00 gives rest 10 and Le 65536.
    if (lc == 0 || (rest != 3 + lc && rest != 5 + lc))
        return std::nullopt;
    command.data.assign(body + 3, body + 3 + lc);
    if (rest == 5 + lc) {
        const std::size_t le = static_cast<std::size_t>(body[3 + lc] << 8 | body[4 + lc]);
        command.le = le == 0 ? 65536 : le;
    }
    return command;
}

Bytes hex_bytes(std::string_view hex) {
    Bytes bytes;
    // high holds the first digit of a pair until its partner arrives; spaces are skipped anywhere,
    // even between the two digits of a pair.
    int high = -1;
    for (char c : hex) {
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else if (c == ' ')
            continue;
        else
            throw std::invalid_argument("not hexadecimal");
        if (high < 0) {
            high = value;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hexadecimal digits");
    return bytes;
}

std::string hex_text(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (auto b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

Bytes CardSession::transmit(const Bytes& apdu) {
    auto command = parse_command(apdu);
    if (!command)
        return status_only(sw::kWrongLength);
    // GET RESPONSE is served from pending_ only outside a chain; during a chain it takes the
    // chaining path like any other command.
    if (command->ins == kGetResponse && !chain_) {
        if (pending_.empty())
            return status_only(sw::kWrongParameters);
        // A moved-from vector is left in an unspecified state, so it is cleared before answer may
        // refill it with a further remainder.
        Bytes rest = std::move(pending_);
        pending_.clear();
        return answer(Response{std::move(rest), sw::kOk}, command->le.value_or(256));
    }
    // Any other command discards an unread remainder, so a later GET RESPONSE gets 6B00.
    pending_.clear();
    // A set chaining bit marks a link that is not the last: its data is stored and 90 00 is
    // answered. The first link is kept with the bit cleared, so the assembled command looks
    // unchained to the application.
    if (command->cla & kChainingBit) {
        if (chain_ && (chain_->ins != command->ins || chain_->p1 != command->p1 ||
                       chain_->p2 != command->p2)) {
            // A link whose INS, P1 or P2 differ from the first link's abandons the whole chain.
            chain_.reset();
            return status_only(sw::kWrongData);
        }
        if (!chain_) {
            chain_ = *command;
            chain_->cla &= static_cast<std::uint8_t>(~kChainingBit);
        } else {
            chain_->data.insert(chain_->data.end(), command->data.begin(), command->data.end());
        }
        return status_only(sw::kOk);
    }
    if (chain_) {
        if (chain_->ins != command->ins || chain_->p1 != command->p1 || chain_->p2 != command->p2) {
            chain_.reset();
            return status_only(sw::kWrongData);
        }
        chain_->data.insert(chain_->data.end(), command->data.begin(), command->data.end());
        // The assembled command takes its Le from the last link only.
        chain_->le = command->le;
        command = std::move(chain_);
        chain_.reset();
    }
    // A command without Le may still get up to 256 bytes back before any chunking.
    return answer(application_.respond(*command), command->le.value_or(256));
}

void CardSession::reset() {
    chain_.reset();
    pending_.clear();
    application_.reset();
}

// The chunk is capped at 256, the most a short response carries. A 264-byte answer with Le 256
// goes out as 256 bytes and 61 08, leaving 8 bytes; a remainder of 256 or more is reported as 61
// 00.
Bytes CardSession::answer(Response response, std::size_t chunk) {
    chunk = std::min<std::size_t>(chunk, 256);
    Bytes out;
    if (response.data.size() <= chunk) {
        out = std::move(response.data);
        out.push_back(static_cast<std::uint8_t>(response.sw >> 8));
        out.push_back(static_cast<std::uint8_t>(response.sw & 0xFF));
        return out;
    }
    out.assign(response.data.begin(), response.data.begin() + static_cast<std::ptrdiff_t>(chunk));
    pending_.assign(response.data.begin() + static_cast<std::ptrdiff_t>(chunk),
                    response.data.end());
    out.push_back(0x61);
    out.push_back(pending_.size() >= 256 ? 0 : static_cast<std::uint8_t>(pending_.size()));
    return out;
}

}  // namespace virtual_piv_card
