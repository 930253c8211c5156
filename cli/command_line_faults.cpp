#include "cli/command_line_faults.hpp"

#include <algorithm>
#include <vector>

#include <CLI/CLI.hpp>

namespace tavrik_sign {

namespace {

bool takes_no_value(const CLI::Option& option) {
    return option.get_items_expected_max() == 0;
}

FlagWithValue flag_with_value(const CLI::App& where, const std::string& name) {
    return FlagWithValue{&where, CLI::ArgumentMismatch::FlagOverride(name).what()};
}

// The words that the parser kept aside as unknown, in the order typed, with
// the (sub)command that met them.
struct UnexpectedWords {
    const CLI::App* where = nullptr;
    std::vector<std::string> words;
};

UnexpectedWords unexpected_words(const CLI::App& app) {
    if (auto words = app.remaining(false); !words.empty())
        return {&app, std::move(words)};
    for (const CLI::App* chosen : app.get_subcommands()) {
        if (auto found = unexpected_words(*chosen); found.where != nullptr)
            return found;
    }
    return {};
}

}  // namespace

const CLI::App* find_subcommand(const CLI::App& app, std::string_view name) {
    auto found =
        app.get_subcommands([name](const CLI::App* sub) { return sub->get_name() == name; });
    return found.empty() ? nullptr : found.front();
}

// The parser reads "--flag=value" as the flag given, whatever the value
// ("--yes=false" as --yes), "--flag=" as the bare flag, and "-f=value" as the
// flag followed by the unknown word "=value".
std::optional<FlagWithValue> find_flag_with_value(const CLI::App& command,
                                                  std::span<const std::string> args) {
    const CLI::App* where = &command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--")
            break;
        std::string name;
        std::string value;
        if (CLI::detail::split_long(arg, name, value)) {
            const auto* option = where->get_option_no_throw("--" + name);
            const bool attached = arg.find('=') != std::string::npos;
            if (option != nullptr && takes_no_value(*option) && attached)
                return flag_with_value(*where, name);
            if (option != nullptr && !takes_no_value(*option) && !attached)
                ++i;
            continue;
        }
        std::string rest;
        if (CLI::detail::split_short(arg, name, rest)) {
            // Short flags written together, the last of which may take a
            // value: the rest of the word, else the next word.
            while (const auto* option = where->get_option_no_throw("-" + name)) {
                if (!takes_no_value(*option)) {
                    i += rest.empty() ? 1 : 0;
                    break;
                }
                if (rest.starts_with('='))
                    return flag_with_value(*where, name);
                if (rest.empty())
                    break;
                name = rest.substr(0, 1);
                rest.erase(0, 1);
            }
            continue;
        }
        if (const auto* subcommand = find_subcommand(*where, arg))
            where = subcommand;
    }
    return std::nullopt;
}

// The parser's error joins the words last first, as it holds pending
// arguments while it parses; handed over last first, they come out as typed.
std::optional<std::string> unexpected_words_message(const CLI::App& parsed) {
    auto unexpected = unexpected_words(parsed);
    if (unexpected.where == nullptr)
        return std::nullopt;
    std::reverse(unexpected.words.begin(), unexpected.words.end());
    return CLI::ExtrasError(unexpected.where->get_name(), unexpected.words).what();
}

}  // namespace tavrik_sign
