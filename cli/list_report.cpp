/*
 * Turns certificate records into the two reports of the listing: numbered text blocks built from
 * summaries, and a pretty JSON array built from whole records through JsonWriter. Each report body
 * is written into a TextOutput, either a StringOutput whose text is returned or a ReportOutput
 * that streams to standard output and reports a refused write from finish(). The JSON path always
 * runs json_refusal before the first byte, so a refusal leaves the output untouched. Within one
 * document, ChainTexts shares encoded chain certificates across records.
 */
#include "cli/list_report.hpp"

#include <fmt/compile.h>
#include <fmt/format.h>

#include <unordered_map>
#include <variant>

#include "cli/json_writer.hpp"
#include "cli/report_output.hpp"
#include "cli/shown.hpp"
#include "cli/text_output.hpp"
#include "core/util/base64.hpp"
#include "core/util/utf8.hpp"
#include "core/x509/tax_ids.hpp"

namespace tavrik_sign {

namespace {

using tavrik_sign_core::pkcs11::CertificateRecord;
using tavrik_sign_core::pkcs11::CertificateSummary;
using tavrik_sign_core::pkcs11::Pkcs11KeyLocation;
using tavrik_sign_core::x509::CertificateInfo;
using tavrik_sign_core::x509::Der;

// Flooring to whole days keeps a time before the epoch on its own calendar day rather than the
// next one; years of fewer than four digits are zero-padded.
std::string calendar_date(std::chrono::sys_seconds time) {
    std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    return fmt::format(FMT_COMPILE("{:04}-{:02}-{:02}"), static_cast<int>(day.year()),
                       static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

// A CNPJ wins over a CPF when both are present. With neither, the field is empty, though the type
// tag below still says e-CPF.
std::string document_number(const CertificateSummary& summary) {
    if (summary.cnpj)
        return tavrik_sign_core::x509::format_cnpj(*summary.cnpj);
    if (summary.cpf)
        return tavrik_sign_core::x509::mask_cpf(*summary.cpf);
    return {};
}

// Each record takes three lines, numbered from 1 with the number right-aligned in two columns, so
// the third record starts with " 3. ".
void write_certificate_list(TextOutput& out, std::span<const CertificateSummary> records,
                            std::chrono::system_clock::time_point now) {
    std::size_t number = 0;
    for (const CertificateSummary& record : records) {
        // Both bounds are inclusive, so a certificate is still shown as valid at the exact second
        // of its not_after.
        const bool valid = record.not_before <= now && now <= record.not_after;
        // Only the first 16 characters of the id are shown; substr keeps a shorter id whole.
        out.format(FMT_COMPILE("{:>2}. {}  {}  {}\n    emissor: {}  válido até {}  ({})\n"
                               "    token: {}  objeto: {}  cadeia: {}  id: {}\n"),
                   ++number, shown(record.name), shown(document_number(record)),
                   record.cnpj ? "(e-CNPJ)" : "(e-CPF)", shown(record.issuer_common_name),
                   calendar_date(record.not_after), valid ? "válido" : "EXPIRADO/INVÁLIDO",
                   shown(record.token_label), shown(record.label), record.chain_length,
                   std::string_view(record.id).substr(0, 16));
    }
}

// YYYY-MM-DDTHH:MM:SSZ, the form of every time in the document.
void write_time(JsonWriter& json, std::chrono::sys_seconds time) {
    const auto midnight = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day day{midnight};
    // Because midnight is the floor of time, the difference stays within one day and the hours
    // never exceed 23.
    const std::chrono::hh_mm_ss clock{time - midnight};
    // Wide enough for any year an int holds.
    char text[32];
    // format_to returns the end of what it wrote; nothing adds a terminator, so the length comes
    // from that end.
    char* const end = fmt::format_to(
        text, FMT_COMPILE("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z"), static_cast<int>(day.year()),
        static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()), clock.hours().count(),
        clock.minutes().count(), clock.seconds().count());
    json.plain_string(std::string_view(text, static_cast<std::size_t>(end - text)));
}

// Keys come out in exactly this order, which fixes the order of the info object in the document.
void write_info(JsonWriter& json, const CertificateInfo& info) {
    json.begin_object();
    json.key("subject").string(info.subject);
    json.key("issuer").string(info.issuer);
    json.key("common_name").string(info.common_name);
    json.key("issuer_common_name").string(info.issuer_common_name);
    json.key("name").string(info.name);
    json.key("cpf").string_or_null(info.cpf);
    json.key("cnpj").string_or_null(info.cnpj);
    json.key("cpf_responsavel").string_or_null(info.cpf_responsavel);
    json.key("nome_responsavel").string_or_null(info.nome_responsavel);
    // std::map already holds the keys in ascending byte order.
    json.key("identifiers").begin_object();
    for (const auto& [key, value] : info.identifiers) json.key(key).string(value);
    json.end_object();
    // key() returns the writer, so write_time writes its value as this member's value.
    write_time(json.key("not_before"), info.not_before);
    write_time(json.key("not_after"), info.not_after);
    json.key("serial_number_hex").string(info.serial_number_hex);
    json.key("fingerprint_sha256").string(info.fingerprint_sha256);
    json.key("is_ca").boolean(info.is_ca);
    json.key("self_signed").boolean(info.self_signed);
    json.key("can_sign").boolean(info.can_sign);
    json.end_object();
}

void write_location(JsonWriter& json, const tavrik_sign_core::pkcs11::KeyLocation& place) {
    // std::get throws std::bad_variant_access for any other kind of location; json_refusal makes
    // the same call first, so that throw happens before any output.
    const auto& location = std::get<Pkcs11KeyLocation>(place);
    json.begin_object();
    json.key("kind").string(tavrik_sign_core::pkcs11::key_location_kind(place));
    json.key("module").string(location.module.native());
    json.key("slot_id").number(location.slot_id);
    json.key("token_label").string(location.token_label);
    json.key("key_id").base64(location.key_id);
    json.key("label").string(location.label);
    json.end_object();
}

// The records of a slot share its CA certificates: each is encoded once,
// however many chains it is in.
class ChainTexts {
  public:
    // The first request for an object encodes it; later ones return the cached text by reference,
    // valid while this ChainTexts lives.
    const std::string& base64_of(const Der& der) {
        auto [entry, added] = texts_.try_emplace(&der);
        if (added)
            tavrik_sign_core::util::append_base64(entry->second, der);
        return entry->second;
    }

  private:
    // Keyed by address: only the very same Der object is reused, and two equal certificates held
    // in separate objects are each encoded.
    std::unordered_map<const Der*, std::string> texts_;
};

void write_record(JsonWriter& json, const CertificateRecord& record, ChainTexts& chains) {
    json.begin_object();
    json.key("id").string(record.id);
    json.key("provider").string(record.provider);
    write_info(json.key("info"), record.info);
    json.key("der").base64(record.der);
    json.key("chain_der").begin_array();
    // The cached Base64 needs no escaping, so it goes out through plain_string.
    for (const Der& der : record.chain_der) json.plain_string(chains.base64_of(der));
    json.end_array();
    write_location(json.key("location"), record.location);
    json.end_object();
}

// Every text of a record is valid UTF-8 by the way it was decoded, except
// the module path, which is the file system's.
std::optional<GeneralError> json_refusal(std::span<const CertificateRecord> records) {
    // The scan stops at the first record whose module path is not UTF-8; an empty span is never
    // refused.
    for (const CertificateRecord& record : records) {
        const auto& module = std::get<Pkcs11KeyLocation>(record.location).module.native();
        if (!tavrik_sign_core::util::is_valid_utf8(module))
            return GeneralError::from_platform("path contains invalid UTF-8 characters");
    }
    return std::nullopt;
}

// One ChainTexts per document, so the cache never outlives the records it points into.
void write_records_json(TextOutput& out, std::span<const CertificateRecord> records) {
    JsonWriter json(out);
    ChainTexts chains;
    json.begin_array();
    for (const CertificateRecord& record : records) write_record(json, record, chains);
    json.end_array();
    json.end_document();
}

}  // namespace

std::string format_certificate_list(std::span<const CertificateSummary> records,
                                    std::chrono::system_clock::time_point now) {
    StringOutput out;
    write_certificate_list(out, records, now);
    return std::move(out).take();
}

// Reduces the records to summaries and formats those, so both overloads give the same text.
std::string format_certificate_list(std::span<const CertificateRecord> records,
                                    std::chrono::system_clock::time_point now) {
    return format_certificate_list(tavrik_sign_core::pkcs11::summarize(records), now);
}

// The clock is read once, before the first record, so every record is judged against the same
// instant.
CommandResult print_certificate_list(std::span<const CertificateSummary> records) {
    ReportOutput out(kCertificateListFailure);
    write_certificate_list(out, records, std::chrono::system_clock::now());
    return out.finish();
}

CommandResult print_certificate_list(std::span<const CertificateRecord> records) {
    return print_certificate_list(tavrik_sign_core::pkcs11::summarize(records));
}

// Same check and same writer as the printing form, but into memory.
std::expected<std::string, GeneralError> certificate_records_json(
    std::span<const CertificateRecord> records) {
    if (auto refusal = json_refusal(records))
        return std::unexpected(std::move(*refusal));
    StringOutput out;
    write_records_json(out, records);
    return std::move(out).take();
}

CommandResult print_certificate_records_json(std::span<const CertificateRecord> records) {
    if (auto refusal = json_refusal(records))
        return std::unexpected(std::move(*refusal));
    ReportOutput out(kCertificateListFailure);
    write_records_json(out, records);
    return out.finish();
}

}  // namespace tavrik_sign
