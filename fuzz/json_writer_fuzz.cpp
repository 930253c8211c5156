// The reports' JSON writer on arbitrary text, as the server's texts and the
// token's labels reach it: what it writes always parses as JSON; a text in
// UTF-8 comes back as it was, written byte for byte as the JSON library lays
// it out; any other text comes back with each invalid sequence replaced as
// the agent's other readers replace it.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/json_writer.hpp"
#include "cli/text_output.hpp"
#include "core/util/utf8.hpp"
#include "fuzz/require.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    tavrik_sign::StringOutput out;
    tavrik_sign::JsonWriter json(out);
    json.begin_array();
    json.string(text);
    json.begin_object().key(text).string(text).end_object();
    json.end_array();
    json.end_document();
    const std::string written = std::move(out).take();

    const auto parsed = nlohmann::ordered_json::parse(written, nullptr, false);
    FUZZ_REQUIRE(!parsed.is_discarded());
    const std::string expected = tavrik_sign_core::util::utf8_lossy(text);
    FUZZ_REQUIRE(parsed.is_array() && parsed.size() == 2 && parsed[0] == expected);
    FUZZ_REQUIRE(parsed[1].size() == 1 && parsed[1].contains(expected) &&
                 parsed[1][expected] == expected);
    if (tavrik_sign_core::util::is_valid_utf8(text))
        FUZZ_REQUIRE(written == parsed.dump(2) + "\n");
    return 0;
}
