/*
 * Builds the one-line description of a TaskFailure. Cancellation is checked before the message, so
 * a cancelled task that also carries a message still reads as cancelled.
 */
#include "core/runtime/task_failure.hpp"

#include <fmt/format.h>

#include "core/log/escaping.hpp"

namespace tavrik_sign_core::runtime {

std::string TaskFailure::description() const {
    if (cancelled) {
        return fmt::format("task {} was cancelled", task_id);
    }
    if (!message) {
        return fmt::format("task {} failed", task_id);
    }
    return fmt::format("task {} failed with message {}", task_id, log::debug_text(*message));
}

}  // namespace tavrik_sign_core::runtime
