/*
 * Parses and serialises the two address forms a URL host may take. parse_ipv4 splits the host on
 * dots and reads each part through parse_ipv4_number. ends_in_a_number uses the same reader to
 * decide whether parse_host tries IPv4 at all. parse_ipv6 walks the bracket contents once, notes
 * where "::" fell and then shifts the pieces after it to the end. The serialisers turn the stored
 * 32-bit and eight-piece forms back into text.
 */
#include "core/url/ip_address.hpp"
#include "core/util/hex.hpp"

#include <optional>
#include <vector>

namespace tavrik_sign_core::url {

namespace {

constexpr UrlError kInvalidIpv4{UrlErrorKind::invalid_ipv4_address};
constexpr UrlError kInvalidIpv6{UrlErrorKind::invalid_ipv6_address};

// Anything above 2^32 is refused in the end, so larger values saturate here
// and the parts may have any length.
constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;

// Gives the value of `c` as a digit of `radix` (8, 10 or 16), or a negative number when it is no
// such digit. A negative result of hex_digit_value stays negative, and '9' in radix 8 gives -1.
int digit_value(char c, int radix) {
    const int value = util::hex_digit_value(c);
    return value < radix ? value : -1;
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// An empty part fails. A "0x" prefix means hexadecimal and any other leading "0" means octal, so
// "010" is 8, "0x" alone is 0, "0" alone is decimal 0, and "09" fails because 9 is no octal digit.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        const int digit = digit_value(c, radix);
        if (digit < 0)
            return std::nullopt;
        value = value * radix + digit;
        // Saturating here also keeps value * radix from overflowing 64 bits however long the part
        // is.
        if (value > kSaturated)
            value = kSaturated;
    }
    return value;
}

// The result always has at least one element: "a.b." gives {"a", "b", ""} and "" gives {""}. When
// no dot is left, substr with npos takes the rest of the text.
std::vector<std::string_view> split_on_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot - start));
        if (dot == std::string_view::npos)
            return parts;
        start = dot + 1;
    }
}

}  // namespace

bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split_on_dots(host);
    // A trailing dot is ignored, but a host that is only empty text is no number.
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    // An all-digit label counts even when it is too large, which makes the host fail later as
    // IPv4. "com" does not count, because 'c' is no decimal digit.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, UrlError> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split_on_dots(host);
    // Same trailing-dot rule. An empty host stays one empty part and fails in parse_ipv4_number.
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::unexpected(kInvalidIpv4);
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::unexpected(kInvalidIpv4);
        numbers.push_back(*number);
    }
    // Every part but the last must fit in one byte.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::unexpected(kInvalidIpv4);
    }
    // The last part fills the bytes left over: limit is 256 to the power (5 - n), that is 2^32 for
    // one part and 256 for four. "192.168.1" has limit 2^16 and gives 192<<24 + 168<<16 + 1, that
    // is 192.168.0.1.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::unexpected(kInvalidIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

// `piece` is the index of the next piece to write, and `compress` is the index where "::" stands.
// at() yields '\0' past the end, so look-ahead never reads out of range.
std::expected<std::array<std::uint16_t, 8>, UrlError> parse_ipv6(std::string_view text) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    const auto fail = std::unexpected(kInvalidIpv6);

    // A leading ':' is valid only as the start of "::".
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return fail;
        p += 2;
        compress = ++piece;
    }
    while (p < text.size()) {
        if (piece == 8)
            return fail;
        if (text[p] == ':') {
            // A second "::" fails.
            if (compress)
                return fail;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Reads at most four hexadecimal digits. A fifth digit stays unread and fails below,
        // because it is neither ':', '.' nor the end.
        while (length < 4 && p < text.size() && util::hex_digit_value(text[p]) >= 0) {
            value = value * 16 + util::hex_digit_value(text[p]);
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0)
                return fail;
            // The digits just read are read again as the first decimal IPv4 number.
            p -= length;
            // The embedded address needs two free pieces.
            if (piece > 6)
                return fail;
            int numbers_seen = 0;
            while (p < text.size()) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (text[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return fail;
                }
                if (!is_ascii_digit(at(p)))
                    return fail;
                while (is_ascii_digit(at(p))) {
                    const unsigned number = text[p] - '0';
                    // A leading zero followed by another digit, as in "01", fails.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return fail;
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return fail;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece;
            }
            if (numbers_seen != 4)
                return fail;
            break;
        }
        // A single ':' may not end the text.
        if (at(p) == ':') {
            ++p;
            if (p >= text.size())
                return fail;
        } else if (p < text.size()) {
            return fail;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // For "1::2" the pieces are written as {1, 2, 0, …} with compress 1 and piece 2. Then swaps is
    // 1, and the swap moves the 2 to index 7, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail;
    }
    return address;
}

// Writes the most significant byte first, as four decimal numbers.
std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0)
            out += '.';
    }
    return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
    // The first longest run of zero pieces, when it is longer than one.
    std::size_t compress = 8, best = 1;
    // best starts at 1, so a single zero piece is never compressed. Only a strictly longer run
    // replaces the current choice, so the first of equal runs wins.
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && pieces[i + run] == 0) ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run == 0 ? 1 : run;
    }
    static constexpr std::string_view kHex = util::kLowerHexDigits;
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        // A lone ":" is enough after the first piece, because the previous piece already wrote its
        // ':'. The run is skipped, so {1, 0, 0, 0, 0, 0, 0, 0} gives "1::".
        if (i == compress) {
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        std::string piece;
        // The loop runs at least once, so a zero piece becomes "0", and no leading zeros are
        // written.
        for (std::uint16_t v = pieces[i]; v != 0 || piece.empty(); v >>= 4)
            piece.insert(piece.begin(), kHex[v & 0xF]);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out;
}

}  // namespace tavrik_sign_core::url
