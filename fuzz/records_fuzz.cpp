// Feeds arbitrary bytes to every reader of server bodies. Any input must end
// in a record or in a failure that knows its place; the sanitizers catch the
// rest (overflows, unbounded recursion, undefined arithmetic).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/protocol/records.hpp"
#include "fuzz/require.hpp"

namespace {

using namespace tavrik_sign_core::protocol;

template <class Result>
void check(const Result& result) {
    FUZZ_REQUIRE(result || result.error().has_position());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    check(read_request_info(body));
    check(read_prepared_signature(body));
    check(read_completed_signature(body));
    check(read_server_error(body));
    check(read_json_value(body));
    return 0;
}
