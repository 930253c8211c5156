#pragma once

// Faults of a command line that the parser lets pass or names poorly, found
// against the command's description and told in the parser's own words.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace tavrik_sign {

// The subcommand of `app` with that name; null when it has none.
const CLI::App* find_subcommand(const CLI::App& app, std::string_view name);

// A flag written with a value: "--yes=false", "--json=", "-v=1". The parser
// would take each as the flag given; here a flag takes no value.
struct FlagWithValue {
    // The command or subcommand whose flag it is.
    const CLI::App* where = nullptr;
    // The parser's message for a flag given a value.
    std::string message;
};

// The first flag written with a value among `args` (the arguments after the
// program path, in order), looked up as the parser would: in the subcommand
// named so far, with an option that takes a value taking the next word when
// none is attached to it.
std::optional<FlagWithValue> find_flag_with_value(const CLI::App& command,
                                                  std::span<const std::string> args);

// After a parse that failed: the parser's message for the words that the
// grammar does not know, in the order typed; none when it knew every word.
std::optional<std::string> unexpected_words_message(const CLI::App& parsed);

}  // namespace tavrik_sign
