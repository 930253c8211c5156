/*
 * Turns certificate records into the two forms the list command prints: a numbered text block of
 * three lines per record, and a JSON array with two-space indentation. Each text taken from a
 * certificate or token goes through shown before it reaches the text form. Building the JSON stops
 * at the first record whose module path is not valid UTF-8, and a failing dump becomes a
 * GeneralError. The text form uses only the calendar date in UTC, and the JSON form uses RFC 3339
 * timestamps in UTC.
 */
#include "cli/certificate_listing.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <variant>

#include "cli/report_output.hpp"
#include "core/log/log.hpp"
#include "core/protocol/base64.hpp"
#include "core/util/utf8.hpp"
#include "core/x509/tax_ids.hpp"

namespace tavrik_sign {

namespace {

using tavrik_sign_core::pkcs11::CertificateRecord;
using tavrik_sign_core::pkcs11::Pkcs11KeyLocation;
using tavrik_sign_core::protocol::base64_encode;
using Json = nlohmann::ordered_json;

// A text of the certificate or the token, kept on its line.
std::string shown(std::string_view text) {
    return tavrik_sign_core::log::shown_text(text, tavrik_sign_core::log::LineEnds::Escape);
}

std::string calendar_date(std::chrono::sys_seconds time) {
    // floor, unlike a cast, rounds toward earlier times, so an instant one second before the epoch
    // still falls on the previous day rather than on the epoch day.
    std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// When a certificate has both numbers the CNPJ wins; with neither the text line shows an empty
// field.
std::string document_number(const tavrik_sign_core::x509::CertificateInfo& info) {
    if (info.cnpj)
        return tavrik_sign_core::x509::format_cnpj(*info.cnpj);
    if (info.cpf)
        return tavrik_sign_core::x509::mask_cpf(*info.cpf);
    return {};
}

Json optional_text(const std::optional<std::string>& text) {
    // An absent value becomes JSON null rather than a missing key, so every record carries the
    // same keys.
    return text ? Json(*text) : Json(nullptr);
}

Json info_json(const tavrik_sign_core::x509::CertificateInfo& info) {
    Json identifiers = Json::object();
    // std::map already holds the keys in ascending byte order.
    for (const auto& [key, value] : info.identifiers) identifiers[key] = value;
    // ordered_json keeps insertion order, so the keys come out in exactly the order written here.
    return Json{
        {"subject", info.subject},
        {"issuer", info.issuer},
        {"common_name", info.common_name},
        {"issuer_common_name", info.issuer_common_name},
        {"name", info.name},
        {"cpf", optional_text(info.cpf)},
        {"cnpj", optional_text(info.cnpj)},
        {"cpf_responsavel", optional_text(info.cpf_responsavel)},
        {"nome_responsavel", optional_text(info.nome_responsavel)},
        {"identifiers", std::move(identifiers)},
        {"not_before", rfc3339_utc(info.not_before)},
        {"not_after", rfc3339_utc(info.not_after)},
        {"serial_number_hex", info.serial_number_hex},
        {"fingerprint_sha256", info.fingerprint_sha256},
        {"is_ca", info.is_ca},
        {"self_signed", info.self_signed},
        {"can_sign", info.can_sign},
    };
}

std::expected<Json, GeneralError> location_json(const Pkcs11KeyLocation& location) {
    const std::string& module = location.module.native();
    // JSON serialization rejects invalid UTF-8 only at dump time; checking here fails with a
    // message that names the path instead.
    if (!tavrik_sign_core::util::is_valid_utf8(module))
        return std::unexpected(
            GeneralError::from_platform("path contains invalid UTF-8 characters"));
    return Json{
        {"kind", "pkcs11"},
        {"module", module},
        {"slot_id", location.slot_id},
        {"token_label", location.token_label},
        {"key_id", base64_encode(location.key_id)},
        {"label", location.label},
    };
}

std::expected<Json, GeneralError> record_json(const CertificateRecord& record) {
    // The generic lambda needs a location_json overload for every alternative of the location
    // variant, so adding a kind of location does not compile until it has one.
    auto location =
        std::visit([](const auto& place) { return location_json(place); }, record.location);
    if (!location)
        return std::unexpected(std::move(location.error()));
    Json chain = Json::array();
    // The chain keeps the order of chain_der, one base64 string per certificate.
    for (const auto& der : record.chain_der) chain.push_back(base64_encode(der));
    return Json{
        {"id", record.id},
        {"provider", record.provider},
        {"info", info_json(record.info)},
        {"der", base64_encode(record.der)},
        {"chain_der", std::move(chain)},
        {"location", std::move(*location)},
    };
}

}  // namespace

std::string rfc3339_utc(std::chrono::sys_seconds time) {
    auto day = std::chrono::floor<std::chrono::days>(time);
    // hh_mm_ss splits the time since midnight; 80000 seconds past midnight gives 22:13:20.
    std::chrono::hh_mm_ss clock{time - day};
    return fmt::format("{}T{:02}:{:02}:{:02}Z", calendar_date(time), clock.hours().count(),
                       clock.minutes().count(), clock.seconds().count());
}

std::string format_certificate_list(std::span<const CertificateRecord> records,
                                    std::chrono::system_clock::time_point now) {
    std::string out;
    std::size_t number = 0;
    for (const CertificateRecord& record : records) {
        const auto& info = record.info;
        // std::get throws std::bad_variant_access for any location that is not PKCS#11; the text
        // form handles only that kind.
        const auto& location = std::get<Pkcs11KeyLocation>(record.location);
        // Both ends are inclusive: a certificate whose not_after equals now is still shown as
        // valid.
        const bool valid = info.not_before <= now && now <= info.not_after;
        // The number is right-aligned in two columns. The e-CNPJ or e-CPF tag depends only on
        // whether a CNPJ is present, not on which number document_number printed.
        out += fmt::format(
            "{:>2}. {}  {}  {}\n    emissor: {}  válido até {}  ({})\n"
            "    token: {}  objeto: {}  cadeia: {}  id: {}\n",
            ++number, shown(info.name), shown(document_number(info)),
            info.cnpj ? "(e-CNPJ)" : "(e-CPF)", shown(info.issuer_common_name),
            calendar_date(info.not_after), valid ? "válido" : "EXPIRADO/INVÁLIDO",
            shown(location.token_label), shown(location.label), record.chain_der.size(),
            std::string_view(record.id).substr(0, 16));
    }
    return out;
}

CommandResult print_certificate_list(std::span<const CertificateRecord> records) {
    // The clock is read once, so every record in one listing is judged against the same instant.
    return write_report(format_certificate_list(records, std::chrono::system_clock::now()),
                        certificate_list_failure);
}

std::expected<std::string, GeneralError> certificate_records_json(
    std::span<const CertificateRecord> records) {
    // No records give "[]" and a newline, not an empty output.
    Json document = Json::array();
    for (const CertificateRecord& record : records) {
        auto entry = record_json(record);
        if (!entry)
            return std::unexpected(std::move(entry.error()));
        document.push_back(std::move(*entry));
    }
    try {
        // dump can throw, for example on invalid UTF-8 in a certificate field; the catch turns
        // that into an error instead of letting it escape.
        return document.dump(2) + "\n";
    } catch (const std::exception& error) {
        return std::unexpected(GeneralError::from_exception(error));
    }
}

}  // namespace tavrik_sign
