/*
 * Reads the server's reply records from JSON. Each record type has a FieldShape table that gives
 * its field names in order. read_shaped runs read_record over that shape and calls back with a
 * field index, and the per-type lambda maps that index to the reader for the matching member.
 * Nested records are read by calling the other record readers on the same JsonReader. The
 * string_view overloads wrap a reader in read_body, which requires the body to hold exactly one
 * value with only white space after it, and fixes the error position on failure.
 */
#include "core/protocol/records.hpp"
#include "core/protocol/record_readers.hpp"

#include "core/protocol/json_fields.hpp"
#include "core/protocol/json_value.hpp"

namespace tavrik_sign_core::protocol {

namespace {

// The bool in each FieldShape is passed on to read_record with the shape. The index of each entry
// is the index the field lambdas switch on, so the order here must match the order of their cases.
constexpr FieldShape kDocumentFields[] = {{"name", false}, {"version_number", false}};
constexpr FieldShape kNamedFields[] = {{"name", false}};
constexpr FieldShape kAgentFields[] = {{"min_version", false}};
constexpr FieldShape kRequestFields[] = {
    {"request_id", true}, {"status", true}, {"expires_at", true}, {"document", false},
    {"project", false},   {"user", false},  {"meaning", false},   {"agent", false}};
constexpr FieldShape kPreparedFields[] = {{"bytes_to_sign", true},
                                          {"bytes_to_sign_sha256", false},
                                          {"signature_algorithm", true},
                                          {"signer", false},
                                          {"policy", false}};
constexpr FieldShape kSummaryFields[] = {
    {"sequence", false}, {"validation_status", false}, {"signer_name", false}};
constexpr FieldShape kCompletedFields[] = {{"status", true}, {"signature", false}};
constexpr FieldShape kServerErrorFields[] = {{"error", false}, {"reason", false}};

// Reads one record of type T with `read_field`, returning it only when the
// whole record was read.
template <class T, class ReadField>
Step<T> read_shaped(JsonReader& reader, const RecordShape& shape, ReadField read_field) {
    // The record is value-initialised, so a field the reply does not fill keeps its empty or
    // nullopt value. For example, a DocumentInfo with no version_number keeps nullopt.
    T record{};
    auto read =
        read_record(reader, shape, [&](std::size_t index) { return read_field(record, index); });
    // On failure the partly filled record is discarded, and only the error is returned.
    if (!read)
        return std::unexpected(read.error());
    return record;
}

// A name that may be null, which reads as empty.
Step<std::string> read_name(JsonReader& reader) {
    auto name = read_optional(reader, read_string);
    if (!name)
        return std::unexpected(name.error());
    // A null name becomes the empty string, so the caller cannot tell null apart from "".
    return name->value_or(std::string());
}

Step<std::optional<std::string>> read_optional_string(JsonReader& reader) {
    return read_optional(reader, read_string);
}

Step<std::optional<std::uint32_t>> read_optional_u32(JsonReader& reader) {
    return read_optional(reader, read_u32);
}

// The whole body holds one value and nothing after it but white space.
template <class T>
JsonResult<T> read_body(std::string_view body, Step<T> (*read)(JsonReader&)) {
    JsonReader reader(body);
    auto value = read(reader);
    if (!value)
        return std::unexpected(reader.fix_position(value.error()));
    // After the value, only white space may remain. For example, the body `{} x` fails here even
    // though the record itself was read.
    if (auto end = reader.end_of_input(); !end)
        return std::unexpected(end.error());
    return value;
}

}  // namespace

Step<DocumentInfo> read_document_info(JsonReader& reader) {
    return read_shaped<DocumentInfo>(
        reader, {"DocumentInfo", kDocumentFields}, [&](DocumentInfo& r, std::size_t i) {
            // With two fields, any index other than 0 is version_number.
            return i == 0 ? assign(r.name, read_name(reader))
                          : assign(r.version_number, read_optional_u32(reader));
        });
}

Step<NamedInfo> read_named_info(JsonReader& reader) {
    return read_shaped<NamedInfo>(
        reader, {"NamedInfo", kNamedFields},
        [&](NamedInfo& r, std::size_t) { return assign(r.name, read_name(reader)); });
}

Step<AgentRequirements> read_agent_requirements(JsonReader& reader) {
    return read_shaped<AgentRequirements>(
        reader, {"AgentRequirements", kAgentFields}, [&](AgentRequirements& r, std::size_t) {
            return assign(r.min_version, read_optional_string(reader));
        });
}

Step<SignatureSummary> read_signature_summary(JsonReader& reader) {
    return read_shaped<SignatureSummary>(
        reader, {"SignatureSummary", kSummaryFields}, [&](SignatureSummary& r, std::size_t i) {
            // The default case covers index 2, signer_name, the last entry of kSummaryFields.
            switch (i) {
                case 0:
                    return assign(r.sequence, read_optional_u32(reader));
                case 1:
                    return assign(r.validation_status, read_optional_string(reader));
                default:
                    return assign(r.signer_name, read_optional_string(reader));
            }
        });
}

Step<RequestInfo> read_request_info(JsonReader& reader) {
    return read_shaped<RequestInfo>(
        reader, {"RequestInfo", kRequestFields}, [&](RequestInfo& r, std::size_t i) {
            switch (i) {
                case 0:
                    return assign(r.request_id, read_string(reader));
                case 1:
                    return assign(r.status, read_string(reader));
                case 2:
                    return assign(r.expires_at, read_string(reader));
                case 3:
                    // document, project and user are read as nested records, so a failure inside
                    // them fails the whole RequestInfo.
                    return assign(r.document, read_document_info(reader));
                case 4:
                    return assign(r.project, read_named_info(reader));
                case 5:
                    return assign(r.user, read_named_info(reader));
                case 6:
                    return assign(r.meaning, read_optional_string(reader));
                default:
                    // agent may be null as a whole, and is then left as nullopt.
                    return assign(r.agent, read_optional(reader, read_agent_requirements));
            }
        });
}

Step<PreparedSignature> read_prepared_signature(JsonReader& reader) {
    return read_shaped<PreparedSignature>(
        reader, {"PreparedSignature", kPreparedFields}, [&](PreparedSignature& r, std::size_t i) {
            switch (i) {
                case 0:
                    // bytes_to_sign is decoded from Base64 as it is read, so text that is not
                    // valid Base64 fails the record.
                    return assign(r.bytes_to_sign, deserialize_base64_bytes(reader));
                case 1:
                    return assign(r.bytes_to_sign_sha256, read_optional_string(reader));
                case 2:
                    return assign(r.signature_algorithm, read_string(reader));
                case 3:
                    // signer and policy take any JSON value through read_value, including nested
                    // arrays and objects.
                    return assign(r.signer, read_value(reader));
                default:
                    return assign(r.policy, read_value(reader));
            }
        });
}

Step<CompletedSignature> read_completed_signature(JsonReader& reader) {
    return read_shaped<CompletedSignature>(
        reader, {"CompletedSignature", kCompletedFields},
        [&](CompletedSignature& r, std::size_t i) {
            // Index 1 is the nested signature summary, which is read with its own shape.
            return i == 0 ? assign(r.status, read_string(reader))
                          : assign(r.signature, read_signature_summary(reader));
        });
}

Step<ServerError> read_server_error(JsonReader& reader) {
    return read_shaped<ServerError>(
        reader, {"ServerError", kServerErrorFields}, [&](ServerError& r, std::size_t i) {
            return i == 0 ? assign(r.error, read_optional_string(reader))
                          : assign(r.reason, read_optional_string(reader));
        });
}

JsonResult<RequestInfo> read_request_info(std::string_view body) {
    // The string_view overloads pass the JsonReader overload of the same name as the reader to run
    // on the whole body.
    return read_body<RequestInfo>(body, read_request_info);
}

JsonResult<PreparedSignature> read_prepared_signature(std::string_view body) {
    return read_body<PreparedSignature>(body, read_prepared_signature);
}

JsonResult<CompletedSignature> read_completed_signature(std::string_view body) {
    return read_body<CompletedSignature>(body, read_completed_signature);
}

JsonResult<ServerError> read_server_error(std::string_view body) {
    return read_body<ServerError>(body, read_server_error);
}

JsonResult<nlohmann::json> read_json_value(std::string_view body) {
    // Any single JSON value is accepted here, with the same rule that only white space may follow
    // it.
    return read_body<nlohmann::json>(body, read_value);
}

}  // namespace tavrik_sign_core::protocol
