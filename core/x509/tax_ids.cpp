/*
 * Formats a 14-byte CNPJ with its dots, slash and dash, and masks an 11-byte CPF. Both first check
 * that every cut point falls between UTF-8 characters; if it does not, or the size is wrong, they
 * return a fallback instead.
 */
#include "core/x509/tax_ids.hpp"

#include <initializer_list>

namespace tavrik_sign_core::x509 {

namespace {

// True when no cut falls inside a multi-byte UTF-8 character.
bool cuts_on_boundaries(std::string_view text, std::initializer_list<std::size_t> cuts) {
    for (std::size_t at : cuts) {
        // A byte of the form 10xxxxxx continues a UTF-8 character, so a cut before it would split
        // one. Callers check the size first, so every index is in range.
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            return false;
    }
    return true;
}

}  // namespace

std::string format_cnpj(std::string_view cnpj) {
    if (cnpj.size() != 14 || !cuts_on_boundaries(cnpj, {2, 5, 8, 12}))
        return std::string(cnpj);
    std::string out;
    out.append(cnpj.substr(0, 2)).append(".");
    out.append(cnpj.substr(2, 3)).append(".");
    out.append(cnpj.substr(5, 3)).append("/");
    out.append(cnpj.substr(8, 4)).append("-");
    out.append(cnpj.substr(12, 2));
    return out;
}

std::string mask_cpf(std::string_view cpf) {
    // The size counts bytes, not characters, so a CPF written with any multi-byte character fails
    // here and is fully masked.
    if (cpf.size() != 11 || !cuts_on_boundaries(cpf, {3, 6, 9}))
        return "***";
    std::string out = "***.";
    out.append(cpf.substr(3, 3)).append(".");
    out.append(cpf.substr(6, 3)).append("-**");
    return out;
}

}  // namespace tavrik_sign_core::x509
