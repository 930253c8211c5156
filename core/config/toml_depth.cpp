#include "core/config/toml_depth.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/util/hex.hpp"
#include "core/util/utf8.hpp"

namespace tavrik_sign_core::config {

namespace {

bool is_bare_key_byte(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// The name a key part stands for, so that "a", 'a' and "\u0061" meet. A
// malformed escape is kept as written: the reader refuses it anyway.
std::string key_name(std::string_view part) {
    if (part.empty() || !is_quote(part.front()))
        return std::string(part);
    const bool basic = part.front() == '"';
    part.remove_prefix(1);
    if (!part.empty() && part.back() == (basic ? '"' : '\''))
        part.remove_suffix(1);
    if (!basic)
        return std::string(part);
    std::string name;
    for (std::size_t i = 0; i < part.size(); ++i) {
        if (part[i] != '\\' || i + 1 == part.size()) {
            name += part[i];
            continue;
        }
        const char escape = part[++i];
        const std::size_t digits = escape == 'u' ? 4 : escape == 'U' ? 8 : 0;
        if (digits > 0 && i + digits < part.size()) {
            std::uint32_t code = 0;
            for (std::size_t k = 1; k <= digits && code <= 0x10FFFF; ++k) {
                const int value = util::hex_digit_value(part[i + k]);
                code = value < 0 ? 0x110000 : code * 16 + static_cast<std::uint32_t>(value);
            }
            if (code <= 0x10FFFF) {
                util::append_utf8(name, static_cast<char32_t>(code));
                i += digits;
                continue;
            }
        }
        constexpr std::string_view kEscapes = "btnfr", kMeanings = "\b\t\n\f\r";
        const std::size_t known = kEscapes.find(escape);
        name += known == std::string_view::npos ? escape : kMeanings[known];
    }
    return name;
}

// The tables that array-of-tables headers have declared, as a tree of key
// names: below such a table every key lies one level deeper, for the array
// that holds its elements, as below an inline array of tables.
class DeclaredTables {
  public:
    static constexpr std::size_t kRoot = 0;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // The child `name` of `node`, added when `add` is set; kNone when it is
    // absent or `node` is kNone.
    std::size_t child(std::size_t node, std::string name, bool add) {
        if (node == kNone)
            return kNone;
        auto key = std::make_pair(node, std::move(name));
        if (auto found = children_.find(key); found != children_.end())
            return found->second;
        if (!add)
            return kNone;
        arrays_.push_back(false);
        children_.emplace(std::move(key), arrays_.size() - 1);
        return arrays_.size() - 1;
    }
    bool is_array(std::size_t node) const { return node != kNone && arrays_[node]; }
    void mark_array(std::size_t node) { arrays_[node] = true; }

  private:
    std::map<std::pair<std::size_t, std::string>, std::size_t> children_;
    std::vector<bool> arrays_{false};  // by node; the root is none
};

// A table header's way down the declared tables: where it stands, and how
// many arrays of tables it has passed.
struct HeaderWalk {
    std::size_t node = DeclaredTables::kRoot;
    std::size_t arrays = 0;
    bool adds = false;  // an array-of-tables header adds the tables it names
};

// One pass over the text, without recursion: every open array and inline
// table is a frame of its own, however deep the brackets go.
class DepthScan {
  public:
    explicit DepthScan(std::string_view source) : text_(source) {}

    std::optional<KeySpan> run() {
        std::size_t header_depth = 0;
        while (!too_deep_) {
            if (frames_.empty()) {
                skip_space_and_comments();
                if (at_end())
                    break;
                if (peek() == '[') {
                    header_depth = table_header();
                } else if (is_key_start()) {
                    key_value(header_depth);
                    // Past a value only a comment may follow on its line;
                    // an open bracket continues with its contents.
                    if (frames_.empty())
                        skip_line();
                } else {
                    skip_line();
                }
                continue;
            }
            skip_space_and_comments();
            if (at_end())
                break;
            const char c = peek();
            const Frame frame = frames_.back();
            if (c == ']' || c == '}') {
                ++at_;
                frames_.pop_back();
            } else if (c == ',') {
                ++at_;
            } else if (!frame.table) {
                value(frame.depth + 1);
            } else if (is_key_start()) {
                key_value(frame.depth);
            } else {
                ++at_;
            }
        }
        return too_deep_;
    }

  private:
    // An open array or inline table and the depth of its own node.
    struct Frame {
        bool table = false;
        std::size_t depth = 0;
    };

    bool at_end() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    bool is_key_start() const { return is_bare_key_byte(peek()) || is_quote(peek()); }
    bool at_triple(char quote) const {
        return at_ + 3 <= text_.size() && text_[at_] == quote && text_[at_ + 1] == quote &&
               text_[at_ + 2] == quote;
    }

    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++at_;
    }

    void skip_line() {
        while (!at_end() && peek() != '\n') ++at_;
    }

    void skip_space_and_comments() {
        while (!at_end()) {
            const char c = peek();
            if (c == '#') {
                skip_line();
            } else if (is_blank(c) || c == '\n' || c == '\r') {
                ++at_;
            } else {
                return;
            }
        }
    }

    // Any of the four string forms; a single-line string ends at its line.
    void skip_string() {
        const char quote = peek();
        const bool basic = quote == '"';
        if (at_triple(quote)) {
            at_ += 3;
            while (!at_end()) {
                if (basic && peek() == '\\') {
                    at_ += 2;
                } else if (at_triple(quote)) {
                    at_ += 3;
                    // Up to two more quotes belong to the content.
                    for (int extra = 0; extra < 2 && !at_end() && peek() == quote; ++extra) ++at_;
                    return;
                } else {
                    ++at_;
                }
            }
            return;
        }
        ++at_;
        while (!at_end() && peek() != '\n') {
            const char c = peek();
            if (basic && c == '\\') {
                at_ += 2;
                continue;
            }
            ++at_;
            if (c == quote)
                return;
        }
    }

    // Numbers, booleans and dates, which may hold blanks ("1979-05-27 07:32:00").
    void skip_scalar() {
        const std::size_t start = at_;
        while (!at_end()) {
            const char c = peek();
            if (c == ',' || c == ']' || c == '}' || c == '[' || c == '{' || c == '#' || c == '\n' ||
                c == '\r' || is_quote(c)) {
                break;
            }
            ++at_;
        }
        // Whatever stands here is no value; step over it, but not over a line end.
        if (at_ == start && !at_end() && peek() != '\n' && peek() != '\r')
            ++at_;
    }

    // The parts of a dotted key whose first part lies at `base` + 1; none
    // when a part lies too deep, which is then recorded. A table header's
    // parts also follow `walk`, each array of tables passed one level more.
    std::optional<std::size_t> key(std::size_t base, HeaderWalk* walk = nullptr) {
        std::size_t parts = 0;
        while (!at_end() && is_key_start()) {
            const std::size_t begin = at_;
            if (is_quote(peek())) {
                skip_string();
            } else {
                while (!at_end() && is_bare_key_byte(peek())) ++at_;
            }
            ++parts;
            if (base + parts + (walk ? walk->arrays : 0) > kMaxKeyDepth) {
                too_deep_ = KeySpan{begin, at_};
                return std::nullopt;
            }
            if (walk) {
                walk->node = declared_.child(walk->node, key_name(text_.substr(begin, at_ - begin)),
                                             walk->adds);
                if (declared_.is_array(walk->node))
                    ++walk->arrays;
            }
            skip_blanks();
            if (at_end() || peek() != '.')
                break;
            ++at_;
            skip_blanks();
        }
        return parts;
    }

    // "[a.b]" or "[[a.b]]": the depth of the table it opens, one more for
    // each array of tables on its way, its own included.
    std::size_t table_header() {
        ++at_;
        HeaderWalk walk;
        walk.adds = !at_end() && peek() == '[';
        if (walk.adds)
            ++at_;
        skip_blanks();
        const std::size_t parts = key(0, &walk).value_or(0);
        skip_line();
        if (walk.adds && parts > 0 && !declared_.is_array(walk.node)) {
            declared_.mark_array(walk.node);
            ++walk.arrays;
        }
        return parts + walk.arrays;
    }

    // A key, "=" and the start of its value, in a table at `depth`.
    void key_value(std::size_t depth) {
        const auto parts = key(depth);
        if (!parts)
            return;
        skip_blanks();
        if (at_end() || peek() != '=')
            return;
        ++at_;
        value(depth + *parts);
    }

    // The value of a node at `depth`: a bracket opens a frame, anything else
    // is stepped over.
    void value(std::size_t depth) {
        skip_blanks();
        if (at_end())
            return;
        const char c = peek();
        if (c == '{' || c == '[') {
            ++at_;
            frames_.push_back(Frame{c == '{', depth});
        } else if (is_quote(c)) {
            skip_string();
        } else {
            skip_scalar();
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::vector<Frame> frames_;
    DeclaredTables declared_;
    std::optional<KeySpan> too_deep_;
};

}  // namespace

std::optional<KeySpan> first_key_too_deep(std::string_view source) {
    return DepthScan(source).run();
}

}  // namespace tavrik_sign_core::config
