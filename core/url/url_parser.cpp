// The basic URL parser of the WHATWG URL Standard, without state override.
// It walks the input byte by byte: every byte of a multi-byte UTF-8 sequence
// lies above 0x7F, so it never matches a delimiter and is percent-encoded
// byte by byte exactly as its code point would be.

#include <cstdint>
#include <limits>

#include "core/url/host_parser.hpp"
#include "core/url/percent_encoding.hpp"
#include "core/url/url.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::url {

namespace {

// c() returns this at and past the end. An interior NUL byte, which preprocess keeps, reads the
// same, so states that must tell the two apart also test at_end().
constexpr char kEof = '\0';

// One value per state of the standard's state machine; step() dispatches on the current one.
enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `a` is lowered, so `b` must be given in lower case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != b[i])
            return false;
    }
    return true;
}

bool is_single_dot_segment(std::string_view s) {
    return s == "." || equals_ignoring_case(s, "%2e");
}

// Matches ".." and its escaped spellings such as "%2E%2e". The path state leaves '%' unencoded, so
// these arrive as written.
bool is_double_dot_segment(std::string_view s) {
    return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
           equals_ignoring_case(s, "%2e%2e");
}

bool is_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// True for "c:", "c:/x" and "C|?q". False for "c:x", where the letter runs on into a longer
// segment.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2)))
        return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// Leading and trailing C0 controls and spaces go, and so do tabs and line
// breaks anywhere.
std::string preprocess(std::string_view input) {
    // Every byte up to 0x20 counts, which covers the C0 controls and the space.
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            out += c;
    }
    return out;
}

// Parses one input: run() moves the result out, so each instance is used once. base_ is not owned,
// must outlive run() and is null when parsing without a base.
class Parser {
  public:
    Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

    std::expected<Url, UrlError> run() {
        // One step past the end, so that every state sees the end once.
        for (; pointer_ <= input_.size(); ++pointer_) {
            if (auto error = step(); error)
                return std::unexpected(*error);
        }
        return std::move(url_);
    }

  private:
    using Step = std::optional<UrlError>;

    bool at_end() const { return pointer_ >= input_.size(); }
    char c() const { return at_end() ? kEof : input_[pointer_]; }
    // The bytes after the current one, used for look-ahead.
    std::string_view remaining() const {
        return at_end() ? std::string_view() : std::string_view(input_).substr(pointer_ + 1);
    }
    // The current byte and the rest of the input.
    std::string_view rest() const {
        return at_end() ? std::string_view() : std::string_view(input_).substr(pointer_);
    }
    bool special() const { return url_.is_special(); }
    // In a special URL a backslash counts as a slash.
    bool is_slash() const { return c() == '/' || (special() && c() == '\\'); }
    // Leaves the pointer where it is for the next state.
    void reconsume(State next) {
        state_ = next;
        // Undoes run()'s coming increment, so the next state reads the same byte.
        --pointer_;
    }

    void shorten_path() {
        auto& path = url_.path;
        if (url_.scheme == "file" && path.size() == 1 &&
            is_normalized_windows_drive_letter(path.front()))
            return;
        if (!path.empty())
            path.pop_back();
    }

    void copy_authority_from_base() {
        // Reads through base_. It is reached only on paths that began in no_scheme with a base, or
        // that checked for one.
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    void start_query() {
        url_.query = std::string();
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment = std::string();
        state_ = State::fragment;
    }
    // At "?" or "#", opens the query or the fragment; true when it did.
    bool open_query_or_fragment() {
        if (at_end())
            return false;
        if (c() == '?')
            start_query();
        else if (c() == '#')
            start_fragment();
        else
            return false;
        return true;
    }

    Step step() {
        switch (state_) {
            case State::scheme_start:
                return scheme_start();
            case State::scheme:
                return scheme();
            case State::no_scheme:
                return no_scheme();
            case State::special_relative_or_authority:
                return special_relative_or_authority();
            case State::path_or_authority:
                return path_or_authority();
            case State::relative:
                return relative();
            case State::relative_slash:
                return relative_slash();
            case State::special_authority_slashes:
                return special_authority_slashes();
            case State::special_authority_ignore_slashes:
                return special_authority_ignore_slashes();
            case State::authority:
                return authority();
            case State::host:
                return host();
            case State::port:
                return port();
            case State::file:
                return file();
            case State::file_slash:
                return file_slash();
            case State::file_host:
                return file_host();
            case State::path_start:
                return path_start();
            case State::path:
                return path();
            case State::opaque_path:
                return opaque_path();
            case State::query:
                return query();
            case State::fragment:
                return fragment();
        }
        return std::nullopt;
    }

    Step scheme_start() {
        if (is_ascii_alpha(c())) {
            buffer_ += ascii_lower(c());
            state_ = State::scheme;
        } else {
            reconsume(State::no_scheme);
        }
        return std::nullopt;
    }

    Step scheme() {
        const char ch = c();
        if (!at_end() &&
            (is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
            buffer_ += ascii_lower(ch);
            return std::nullopt;
        }
        if (ch == ':' && !at_end()) {
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::file;
            } else if (special() && base_ && base_->scheme == url_.scheme) {
                state_ = State::special_relative_or_authority;
            } else if (special()) {
                state_ = State::special_authority_slashes;
            } else if (remaining().starts_with('/')) {
                state_ = State::path_or_authority;
                ++pointer_;
            } else {
                // Anything else, such as "mailto:x", gets an opaque path that starts as one empty
                // string.
                url_.opaque_path = true;
                url_.path = {std::string()};
                state_ = State::opaque_path;
            }
            return std::nullopt;
        }
        // Not a scheme after all: start again as a scheme-less input.
        buffer_.clear();
        state_ = State::no_scheme;
        // Wraps to the maximum, so the next increment restarts at 0. "a b" and "c" are then read
        // again from the start as relative input.
        pointer_ = static_cast<std::size_t>(-1);
        return std::nullopt;
    }

    Step no_scheme() {
        if (!base_)
            return UrlError{UrlErrorKind::relative_url_without_base};
        // Against an opaque-path base only a fragment-only input such as "#x" works. It keeps the
        // base's path and query.
        if (base_->opaque_path) {
            if (c() != '#' || at_end())
                return UrlError{UrlErrorKind::relative_url_with_cannot_be_a_base_base};
            url_.scheme = base_->scheme;
            url_.opaque_path = true;
            url_.path = base_->path;
            url_.query = base_->query;
            start_fragment();
            return std::nullopt;
        }
        reconsume(base_->scheme == "file" ? State::file : State::relative);
        return std::nullopt;
    }

    // "//" leads to the authority; anything else is read again by `otherwise`.
    Step expect_double_slash(State otherwise) {
        // The first '/' is the current byte. ++pointer_ moves onto the second, so run() resumes
        // after both.
        if (c() == '/' && remaining().starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            reconsume(otherwise);
        }
        return std::nullopt;
    }

    Step special_relative_or_authority() { return expect_double_slash(State::relative); }

    Step path_or_authority() {
        // Entered with the first '/' after the scheme already consumed. A second '/' starts an
        // authority; anything else starts the first segment, so "foo:/bar" has path {"bar"}.
        if (c() == '/' && !at_end())
            state_ = State::authority;
        else
            reconsume(State::path);
        return std::nullopt;
    }

    Step relative() {
        url_.scheme = base_->scheme;
        if (!at_end() && is_slash()) {
            state_ = State::relative_slash;
            return std::nullopt;
        }
        // Without a leading slash the base's authority, path and query are the starting point.
        // Empty input keeps them, "?q" replaces the query and "#f" keeps it.
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (at_end() || open_query_or_fragment())
            return std::nullopt;
        url_.query.reset();
        shorten_path();
        reconsume(State::path);
        return std::nullopt;
    }

    Step relative_slash() {
        if (!at_end() && special() && (c() == '/' || c() == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (!at_end() && c() == '/') {
            state_ = State::authority;
        } else {
            copy_authority_from_base();
            reconsume(State::path);
        }
        return std::nullopt;
    }

    Step special_authority_slashes() {
        return expect_double_slash(State::special_authority_ignore_slashes);
    }

    Step special_authority_ignore_slashes() {
        // Skips any number of '/' and '\', so "http:\\\\a" and even "http:a" reach the host "a".
        if (at_end() || (c() != '/' && c() != '\\'))
            reconsume(State::authority);
        return std::nullopt;
    }

    Step authority() {
        if (c() == '@' && !at_end()) {
            // A later '@' shows that the earlier one belonged to the userinfo, so the earlier one
            // is put back as "%40".
            if (at_sign_seen_)
                buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (char b : buffer_) {
                if (b == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                std::string& target = password_token_seen_ ? url_.password : url_.username;
                percent_encode_append(target, std::string_view(&b, 1), EncodeSet::userinfo);
            }
            buffer_.clear();
            return std::nullopt;
        }
        if (at_end() || is_slash() || c() == '?' || c() == '#') {
            if (at_sign_seen_ && buffer_.empty())
                return UrlError{UrlErrorKind::empty_host};
            pointer_ -= buffer_.size() + 1;
            buffer_.clear();
            state_ = State::host;
            return std::nullopt;
        }
        buffer_ += c();
        return std::nullopt;
    }

    Step host() {
        if (c() == ':' && !at_end() && !inside_brackets_) {
            if (buffer_.empty())
                return UrlError{UrlErrorKind::empty_host};
            if (auto error = set_host_from_buffer())
                return error;
            state_ = State::port;
            return std::nullopt;
        }
        if (at_end() || is_slash() || c() == '?' || c() == '#') {
            if (special() && buffer_.empty())
                return UrlError{UrlErrorKind::empty_host};
            if (auto error = set_host_from_buffer())
                return error;
            reconsume(State::path_start);
            return std::nullopt;
        }
        if (c() == '[')
            inside_brackets_ = true;
        if (c() == ']')
            inside_brackets_ = false;
        buffer_ += c();
        return std::nullopt;
    }

    Step set_host_from_buffer() {
        auto parsed = parse_host(buffer_, special());
        if (!parsed)
            return parsed.error();
        url_.host = std::move(*parsed);
        buffer_.clear();
        return std::nullopt;
    }

    Step port() {
        if (is_ascii_digit(c()) && !at_end()) {
            buffer_ += c();
            return std::nullopt;
        }
        if (at_end() || is_slash() || c() == '?' || c() == '#') {
            if (!buffer_.empty()) {
                std::uint32_t value = 0;
                // The check runs after each digit, so no run of digits can overflow the 32-bit
                // value. "0080" reads as 80.
                for (char digit : buffer_) {
                    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
                    if (value > std::numeric_limits<std::uint16_t>::max())
                        return UrlError{UrlErrorKind::invalid_port};
                }
                const auto number = static_cast<std::uint16_t>(value);
                if (default_port(url_.scheme) == number)
                    url_.port.reset();
                else
                    url_.port = number;
                buffer_.clear();
            }
            reconsume(State::path_start);
            return std::nullopt;
        }
        return UrlError{UrlErrorKind::invalid_port};
    }

    Step file() {
        url_.scheme = "file";
        // A file URL always has a host, empty until a base or an authority supplies one.
        url_.host = Host{HostKind::empty, {}, 0, {}};
        if (!at_end() && (c() == '/' || c() == '\\')) {
            state_ = State::file_slash;
            return std::nullopt;
        }
        // With a file base and no leading slash, the base's host, path and query carry over as in
        // relative().
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (at_end() || open_query_or_fragment())
                return std::nullopt;
            url_.query.reset();
            // A relative drive-letter path such as "C:/x" drops the base path entirely, instead of
            // only its last segment.
            if (!starts_with_windows_drive_letter(rest()))
                shorten_path();
            else
                url_.path.clear();
        }
        reconsume(State::path);
        return std::nullopt;
    }

    Step file_slash() {
        if (!at_end() && (c() == '/' || c() == '\\')) {
            state_ = State::file_host;
            return std::nullopt;
        }
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path.front()))
                url_.path.push_back(base_->path.front());
        }
        reconsume(State::path);
        return std::nullopt;
    }

    Step file_host() {
        if (at_end() || c() == '/' || c() == '\\' || c() == '?' || c() == '#') {
            if (is_windows_drive_letter(buffer_)) {
                // A drive letter is no host: the buffer starts the path instead.
                reconsume(State::path);
            } else if (buffer_.empty()) {
                url_.host = Host{HostKind::empty, {}, 0, {}};
                reconsume(State::path_start);
            } else {
                if (auto error = set_host_from_buffer())
                    return error;
                if (url_.host.kind == HostKind::domain && url_.host.name == "localhost")
                    url_.host = Host{HostKind::empty, {}, 0, {}};
                reconsume(State::path_start);
            }
            return std::nullopt;
        }
        buffer_ += c();
        return std::nullopt;
    }

    Step path_start() {
        // In a special URL one leading '/' or '\' is consumed here, and any other byte is read
        // again by the path state.
        if (special()) {
            state_ = State::path;
            if (at_end() || (c() != '/' && c() != '\\'))
                --pointer_;
        } else if (at_end() || open_query_or_fragment()) {
            // Nothing follows, or the path is empty.
        } else {
            state_ = State::path;
            // A non-special path drops one leading '/'. A query or fragment right after the host
            // leaves the path empty.
            if (c() != '/')
                --pointer_;
        }
        return std::nullopt;
    }

    Step path() {
        const bool slash = !at_end() && is_slash();
        if (at_end() || slash || c() == '?' || c() == '#') {
            // ".." removes the last segment. When no slash follows, an empty segment is added, so
            // "/a/b/.." ends as "/a/".
            if (is_double_dot_segment(buffer_)) {
                shorten_path();
                if (!slash)
                    url_.path.emplace_back();
            } else if (is_single_dot_segment(buffer_)) {
                // "." adds nothing unless it ends the path, so "/a/./b" gives "/a/b" and "/a/."
                // gives "/a/".
                if (!slash)
                    url_.path.emplace_back();
            } else {
                if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_))
                    buffer_[1] = ':';
                url_.path.push_back(std::move(buffer_));
            }
            buffer_.clear();
            // A '?' or '#' switches state; after a slash the state stays path for the next
            // segment.
            open_query_or_fragment();
            return std::nullopt;
        }
        const char ch = c();
        // '%' is outside the path set, so existing escapes stay as written.
        percent_encode_append(buffer_, std::string_view(&ch, 1), EncodeSet::path);
        return std::nullopt;
    }

    Step opaque_path() {
        if (at_end() || open_query_or_fragment())
            return std::nullopt;
        std::string& path = url_.path.front();
        const char ch = c();
        if (ch == ' ' && (remaining().starts_with('?') || remaining().starts_with('#'))) {
            // A space right before the query or fragment would otherwise be
            // lost when the URL is serialised and read again.
            path += "%20";
        } else {
            // Only controls, DEL and non-ASCII bytes are encoded in an opaque path.
            percent_encode_append(path, std::string_view(&ch, 1), EncodeSet::c0_control);
        }
        return std::nullopt;
    }

    Step query() {
        if (at_end())
            return std::nullopt;
        // Only '#' ends the query; a later '?' becomes part of it.
        if (c() == '#') {
            start_fragment();
            return std::nullopt;
        }
        const char ch = c();
        // Special URLs also encode "'" in the query.
        percent_encode_append(*url_.query, std::string_view(&ch, 1),
                              special() ? EncodeSet::special_query : EncodeSet::query);
        return std::nullopt;
    }

    Step fragment() {
        if (at_end())
            return std::nullopt;
        const char ch = c();
        percent_encode_append(*url_.fragment, std::string_view(&ch, 1), EncodeSet::fragment);
        return std::nullopt;
    }

    std::string input_;
    const Url* base_;
    std::size_t pointer_ = 0;
    State state_ = State::scheme_start;
    std::string buffer_;
    Url url_;
    // Flags kept across steps: whether an '@' was met in the authority, whether the host is inside
    // "[…]" and whether the userinfo's ':' was met. They persist so that a later '@' continues the
    // password.
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
    // Positions are kept in 32 bits by other URL implementations; refusing
    // larger inputs keeps results the same everywhere.
    if (input.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(UrlError{UrlErrorKind::overflow});
    std::string text = preprocess(input);
    // Invalid input is rewritten by util::utf8_lossy before the byte walk.
    if (!util::is_valid_utf8(text))
        text = util::utf8_lossy(text);
    return Parser(std::move(text), base).run();
}

}  // namespace

std::expected<Url, UrlError> parse_url(std::string_view input) {
    return parse(input, nullptr);
}

std::expected<Url, UrlError> parse_url(std::string_view input, const Url& base) {
    return parse(input, &base);
}

}  // namespace tavrik_sign_core::url
