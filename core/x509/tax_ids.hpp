#pragma once

// Display forms of the two Brazilian tax numbers for the text listing.

#include <string>
#include <string_view>

namespace tavrik_sign_core::x509 {

// 14 digits as 12.345.678/0001-95; any other text unchanged.
std::string format_cnpj(std::string_view cnpj);

// 11 digits as ***.456.789-**, hiding the first three and the last two;
// any other text as "***".
std::string mask_cpf(std::string_view cpf);

}  // namespace tavrik_sign_core::x509
