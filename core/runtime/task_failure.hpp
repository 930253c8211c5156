#pragma once

// How a blocking task that did not return a value is described to the caller.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tavrik_sign_core::runtime {

struct TaskFailure {
    std::uint64_t task_id = 0;
    // Dropped before it could finish (runtime shut down, no thread to run it).
    bool cancelled = false;
    // The message of the exception the task ended with, when it carried one.
    std::optional<std::string> message;

    // One English line: "task 7 was cancelled", "task 7 failed" or
    // "task 7 failed with message \"...\"" (the message escaped).
    std::string description() const;
};

template <class T>
using TaskResult = std::expected<T, TaskFailure>;

}  // namespace tavrik_sign_core::runtime
