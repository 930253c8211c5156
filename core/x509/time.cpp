/*
 * Converts between std::chrono seconds and certificate time texts. A local digit reader drives the
 * parse of UTCTime and GeneralizedTime into UTC, format_rfc3339 writes a time back out, and
 * in_supported_range bounds times to the years -9999 through 9999.
 */
#include "core/x509/time.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tavrik_sign_core::x509 {

namespace {

using namespace std::chrono;

// Reads `count` decimal digits at `pos`, advancing it.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t count) {
    // This compares the remaining length instead of computing pos + count. pos never passes
    // text.size(), because it only advances after this check succeeds.
    if (text.size() - pos < count)
        return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[pos + i];
        if (c < '0' || c > '9')
            return std::nullopt;
        // At most four digits are read, so value stays at or below 9999 and cannot overflow.
        value = value * 10 + (c - '0');
    }
    pos += count;
    return value;
}

}  // namespace

std::string format_rfc3339(sys_seconds time) {
    const auto day = floor<days>(time);
    const year_month_day date{day};
    // floor rounds toward the past even before 1970, so this difference is always in [0, 86400)
    // seconds.
    const hh_mm_ss clock{time - day};
    const int y = static_cast<int>(date.year());
    // For example, year 10000 is written "+10000" and year -5 is written "-0005".
    const std::string year = (y >= 0 && y <= 9999)
                                 ? fmt::format("{:04}", y)
                                 : fmt::format("{}{:04}", y < 0 ? '-' : '+', std::abs(y));
    return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year,
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                       clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

std::optional<sys_seconds> asn1_time_to_utc(std::string_view text, bool generalized) {
    std::size_t pos = 0;
    auto year = digits(text, pos, generalized ? 4 : 2);
    auto month = digits(text, pos, 2);
    auto day = digits(text, pos, 2);
    auto hour = digits(text, pos, 2);
    auto minute = digits(text, pos, 2);
    auto second = digits(text, pos, 2);
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // A two-digit year is placed in 1950..2049: 49 becomes 2049 and 50 becomes 1950.
    if (!generalized)
        *year += *year < 50 ? 2000 : 1900;
    // Leap seconds (second 60) are refused along with every other out-of-range field.
    if (*hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;

    // Fraction digits are skipped and never added to the result, but a separator must be followed
    // by at least one digit.
    if (generalized && pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        const std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start)
            return std::nullopt;
    }

    const year_month_day date{std::chrono::year{*year},
                              std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // ok() refuses month 0 or 13 and days such as February 30.
    if (!date.ok())
        return std::nullopt;
    sys_seconds utc = sys_days{date} + hours{*hour} + minutes{*minute} + seconds{*second};

    if (pos < text.size() && text[pos] == 'Z' && pos + 1 == text.size())
        return utc;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const bool ahead = text[pos++] == '+';
        auto offset_hours = digits(text, pos, 2);
        auto offset_minutes = digits(text, pos, 2);
        if (!offset_hours || !offset_minutes || pos != text.size() || *offset_hours > 23 ||
            *offset_minutes > 59) {
            return std::nullopt;
        }
        const auto offset = hours{*offset_hours} + minutes{*offset_minutes};
        // An offset is the local time's lead over UTC: 12:00+0300 is 09:00Z, and 12:00-0300 is
        // 15:00Z.
        return ahead ? utc - offset : utc + offset;
    }
    // Reached when there is no zone, when "Z" is followed by more text, or when the zone is any
    // other character.
    return std::nullopt;
}

bool in_supported_range(sys_seconds time) {
    static constexpr sys_days kFirst{std::chrono::year{-9999} / January / 1};
    // The bound is exclusive, so 9999-12-31T23:59:59Z passes while the next second does not.
    static constexpr sys_days kAfterLast{std::chrono::year{10000} / January / 1};
    return time >= kFirst && time < kAfterLast;
}

}  // namespace tavrik_sign_core::x509
