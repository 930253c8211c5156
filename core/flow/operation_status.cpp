/*
 * Names each alternative of OperationStatus by its variant index, through a table of six words in
 * the same declared order.
 */
#include "core/flow/operation_status.hpp"

#include <array>

namespace tavrik_sign_core::flow {

std::string_view status_name(const OperationStatus& status) {
    static constexpr std::array<std::string_view, std::variant_size_v<OperationStatus>> kNames = {
        "created", "fetched", "prepared", "completed", "cancelled", "failed"};
    return kNames[status.index()];
}

}  // namespace tavrik_sign_core::flow
