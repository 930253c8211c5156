#include "core/protocol/json_error.hpp"

namespace tavrik_sign_core::protocol {

std::string JsonError::message() const {
    return text_ + " at line " + std::to_string(line_) + " column " + std::to_string(column_);
}

}  // namespace tavrik_sign_core::protocol
