/*
 * Converts between JSON and the fake service's script and record types. parse_script walks a JSON
 * object, maps each key to an Endpoint through the one name table, and turns each list item into a
 * Reply, appending them in list order. requests_to_json writes the recorded requests back out as
 * JSON. Errors from the JSON library are rethrown as std::runtime_error with the endpoint name
 * added, so callers need catch only one exception type.
 */
#include "tools/fake_service/script.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

namespace tavrik_fake_service {

namespace {

// Both name lookups scan this one table, so a new endpoint needs one new row here and a larger
// array count.
constexpr std::array<std::pair<Endpoint, std::string_view>, 4> kEndpointNames{{
    {Endpoint::Request, "request"},
    {Endpoint::Certificate, "certificate"},
    {Endpoint::Signature, "signature"},
    {Endpoint::Cancel, "cancel"},
}};

Reply reply_from_json(const nlohmann::json& item) {
    if (!item.is_object()) {
        throw std::runtime_error("a scripted reply must be an object");
    }
    Reply reply;
    // Every field is optional, and an absent key keeps the Reply default: {"drop": true} gives
    // status 200, no body and drop set.
    reply.status = item.value("status", 200);
    if (auto body = item.find("body"); body != item.end()) {
        // A non-string body is sent as compact JSON: {"body": {"a": 1}} becomes the text {"a":1}.
        reply.body = body->is_string() ? body->get<std::string>() : body->dump();
    }
    if (auto headers = item.find("headers"); headers != item.end()) {
        for (const auto& [name, value] : headers->items()) {
            // A header value that is not a string makes get throw a JSON type error, which
            // parse_script rewraps with the endpoint name.
            reply.headers.emplace_back(name, value.get<std::string>());
        }
    }
    reply.delay_ms = item.value("delay_ms", 0);
    reply.close = item.value("close", false);
    reply.drop = item.value("drop", false);
    reply.filler_bytes = item.value("filler_bytes", std::size_t{0});
    return reply;
}

}  // namespace

std::string_view endpoint_name(Endpoint endpoint) {
    for (const auto& [known, name] : kEndpointNames) {
        if (known == endpoint) {
            return name;
        }
    }
    // Reached only for a value outside the table, which falls back to the first endpoint's name.
    return "request";
}

std::optional<Endpoint> endpoint_from_name(std::string_view name) {
    for (const auto& [endpoint, known] : kEndpointNames) {
        if (known == name) {
            return endpoint;
        }
    }
    return std::nullopt;
}

Script parse_script(std::string_view json) {
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(json);
    } catch (const nlohmann::json::exception& failure) {
        throw std::runtime_error(std::string("script is not JSON: ") + failure.what());
    }
    if (!document.is_object()) {
        throw std::runtime_error("script must be a JSON object");
    }
    Script script;
    for (const auto& [name, replies] : document.items()) {
        auto endpoint = endpoint_from_name(name);
        if (!endpoint || !replies.is_array()) {
            throw std::runtime_error("script key must be an endpoint with a list: " + name);
        }
        try {
            for (const auto& item : replies) {
                // A non-object item throws std::runtime_error directly, which passes the catch
                // below unchanged; other JSON errors from the item are rewrapped.
                script[*endpoint].push_back(reply_from_json(item));
            }
        } catch (const nlohmann::json::exception& failure) {
            throw std::runtime_error("bad reply for " + name + ": " + failure.what());
        }
    }
    return script;
}

// Compares after tolower on unsigned char values, so bytes above 127 never reach tolower as
// negative numbers; strings of different lengths are never equal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::string requests_to_json(const std::vector<RecordedRequest>& requests) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& request : requests) {
        nlohmann::ordered_json item;
        item["method"] = request.method;
        item["path"] = request.path;
        item["version"] = request.version;
        auto headers = nlohmann::ordered_json::array();
        for (const auto& [name, value] : request.headers) {
            // Each header becomes a two-element [name, value] array rather than an object member,
            // so repeated names and their order survive.
            headers.push_back({name, value});
        }
        item["headers"] = headers;
        item["body"] = request.body;
        if (request.signature_verified) {
            item["signature_verified"] = *request.signature_verified;
        }
        list.push_back(item);
    }
    // The replace handler substitutes invalid UTF-8 in a recorded body instead of throwing;
    // ensure_ascii is off, the output is indented by two spaces, and it ends with a newline.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace tavrik_fake_service
