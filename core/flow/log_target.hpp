#pragma once

#include <string_view>

namespace tavrik_sign_core::flow {

// Every event of the signing operation and the flow is logged under this target.
inline constexpr std::string_view kLogTarget = "tavrik_sign_core::flow";

}  // namespace tavrik_sign_core::flow
