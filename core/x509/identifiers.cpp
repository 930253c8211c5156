/*
 * Pulls otherName entries out of a subjectAltName value and files their text into a
 * CertificateInfo. decode_other_names walks the GeneralNames SEQUENCE, skipping the other
 * GeneralName kinds but rejecting the whole value when any entry is malformed or out of range.
 * Each entry's [0] value is turned into text by other_name_text, and the type OID with that text
 * goes to apply_other_name. apply_other_name dispatches on the dotted OID and stores either the
 * whole value or fixed byte slices, cut only on UTF-8 character boundaries.
 */
#include "core/x509/identifiers.hpp"

#include <string_view>

#include "core/util/utf8.hpp"

namespace tavrik_sign_core::x509 {

namespace {

constexpr std::uint32_t kOtherNameTag = 0;
constexpr std::uint32_t kLastGeneralNameTag = 8;  // registeredID

// An otherName must be constructed and hold exactly a type OID followed by a [0] value. An extra
// field, a wrong tag or an OID that oid_text cannot render yields nothing, and the caller then
// rejects the whole extension. The value is kept whole, header included, so other_name_text can
// unwrap it later.
std::optional<OtherName> decode_other_name(const DerElement& general_name) {
    if (!general_name.constructed)
        return std::nullopt;
    DerCursor fields(general_name.content);
    auto type = fields.next();
    auto value = fields.next();
    if (!type || !value || !fields.at_end())
        return std::nullopt;
    if (!type->is_universal(tag::kOid) || !value->is(TagClass::ContextSpecific, 0)) {
        return std::nullopt;
    }
    auto oid = oid_text(type->content);
    if (!oid)
        return std::nullopt;
    return OtherName{std::move(*oid), value->whole};
}

// A position is a boundary unless its byte is a UTF-8 continuation byte (10xxxxxx). Position 0 and
// any position at or past the end count as boundaries, so a range may end exactly at the end of
// the text.
bool is_char_boundary(std::string_view text, std::size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// Bytes first..last (inclusive) of the text, when the text is long enough and
// both ends fall on character boundaries.
std::optional<std::string> byte_range(std::string_view text, std::size_t first, std::size_t last) {
    // `last` is inclusive, so the shortest accepted text has last + 1 bytes; for bytes 8 to 18 a
    // value needs at least 19 bytes.
    if (text.size() <= last)
        return std::nullopt;
    // Checking last + 1 rather than last makes sure the character that holds byte `last` ends
    // inside the range, so a multi-byte character is never split.
    if (!is_char_boundary(text, first) || !is_char_boundary(text, last + 1))
        return std::nullopt;
    return std::string(text.substr(first, last - first + 1));
}

// The whole value under `whole_key`, and bytes 8 to 18 (the CPF behind the
// date of birth) under `cpf_key` and in `cpf_field` when available.
void apply_person_data(CertificateInfo& info, const char* whole_key, const char* cpf_key,
                       std::optional<std::string>& cpf_field, const std::string& value) {
    // The whole value is stored even when the slice cannot be taken; in that case cpf_key and
    // cpf_field keep whatever an earlier entry put there.
    info.identifiers[whole_key] = value;
    if (auto cpf = byte_range(value, 8, 18)) {
        info.identifiers[cpf_key] = *cpf;
        cpf_field = std::move(*cpf);
    }
}

}  // namespace

std::optional<std::vector<OtherName>> decode_other_names(ByteView extension_value) {
    auto outer = read_der_element(extension_value);
    // Requiring the outer element to span the whole input rejects any bytes trailing the
    // GeneralNames SEQUENCE.
    if (!outer || !outer->is_universal(tag::kSequence) || !outer->constructed ||
        outer->whole.size() != extension_value.size()) {
        return std::nullopt;
    }
    std::vector<OtherName> names;
    DerCursor general_names(outer->content);
    while (!general_names.at_end()) {
        auto element = general_names.next();
        // Every GeneralName must be context-specific with a tag from 0 to 8. Anything else fails
        // the whole list, not just that entry.
        if (!element || element->tag_class != TagClass::ContextSpecific ||
            element->tag_number > kLastGeneralNameTag) {
            return std::nullopt;
        }
        // Tags 1 to 8 are accepted but are not otherName, so they are skipped without their
        // content being read.
        if (element->tag_number != kOtherNameTag)
            continue;
        auto other_name = decode_other_name(*element);
        if (!other_name)
            return std::nullopt;
        names.push_back(std::move(*other_name));
    }
    return names;
}

std::string other_name_text(ByteView value_field) {
    ByteView bytes = value_field;
    // When the value reads as DER, its header is stripped. When it is constructed, one more level
    // is unwrapped as well. If the inner read fails, the outer content is used; if the outer read
    // fails, the raw bytes are used.
    if (auto element = read_der_element(value_field)) {
        bytes = element->content;
        if (element->constructed) {
            if (auto inner = read_der_element(element->content))
                bytes = inner->content;
        }
    }
    std::string text = util::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

void apply_other_name(CertificateInfo& info, const std::string& type_oid,
                      const std::string& value) {
    // Every branch fills `identifiers`, but only the CPF, CNPJ and responsible-name branches also
    // set a dedicated CertificateInfo field.
    if (type_oid == "2.16.76.1.3.1") {
        apply_person_data(info, "pf", "cpf", info.cpf, value);
    } else if (type_oid == "2.16.76.1.3.4") {
        apply_person_data(info, "responsavel", "cpf_responsavel", info.cpf_responsavel, value);
    } else if (type_oid == "2.16.76.1.3.3") {
        // Bytes 0 to 13 are 14 bytes. When the value is shorter, or that range would split a
        // character, nothing is stored for this type, not even the whole value.
        if (auto cnpj = byte_range(value, 0, 13)) {
            info.identifiers["cnpj"] = *cnpj;
            info.cnpj = std::move(*cnpj);
        }
    } else if (type_oid == "2.16.76.1.3.2") {
        info.identifiers["nome_responsavel"] = value;
        info.nome_responsavel = value;
    } else if (type_oid == "2.16.76.1.3.5") {
        info.identifiers["titulo_eleitor"] = value;
    } else if (type_oid == "2.16.76.1.3.6") {
        info.identifiers["cei"] = value;
    } else {
        // Unrecognised types are kept under a key built from the dotted OID; type 1.2.3 is stored
        // as othername_1.2.3.
        info.identifiers["othername_" + type_oid] = value;
    }
}

}  // namespace tavrik_sign_core::x509
