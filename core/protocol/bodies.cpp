/*
 * Builds each request body as an ordered_json object, so keys come out in the order they are
 * assigned, and turns it into text through compact; the signature is carried as Base64 text of its
 * bytes.
 */
#include "core/protocol/bodies.hpp"

#include <nlohmann/json.hpp>

#include "core/util/base64.hpp"

namespace tavrik_sign_core::protocol {

namespace {

// Compact, keys in insertion order; text that is not UTF-8 cannot throw.
std::string compact(const nlohmann::ordered_json& body) {
    // Indent -1 gives no line breaks, ensure_ascii false writes non-ASCII characters as raw UTF-8,
    // and the replace handler writes invalid UTF-8 as U+FFFD.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string certificate_body(std::string_view certificate_pem,
                             std::span<const std::string> chain_pems) {
    nlohmann::ordered_json body;
    body["certificate"] = certificate_pem;
    // Set to an empty array first, so an empty chain is written as "chain":[] rather than null.
    body["chain"] = nlohmann::ordered_json::array();
    for (const auto& pem : chain_pems) body["chain"].push_back(pem);
    return compact(body);
}

std::string signature_body(std::span<const std::uint8_t> signature) {
    nlohmann::ordered_json body;
    body["signature_value"] = util::base64_encode(signature);
    return compact(body);
}

std::string cancel_body(std::string_view reason_code) {
    nlohmann::ordered_json body;
    body["reason"] = reason_code;
    return compact(body);
}

}  // namespace tavrik_sign_core::protocol
