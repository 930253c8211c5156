#pragma once

// Reading any JSON value whole, each array and object counting one level of
// nesting.

#include <nlohmann/json.hpp>

#include "core/protocol/json_reader.hpp"

namespace tavrik_sign_core::protocol {

Step<nlohmann::json> read_value(JsonReader& reader);

}  // namespace tavrik_sign_core::protocol
