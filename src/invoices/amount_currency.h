#pragma once

// The currency an amount cell writes itself in. An export without a currency
// column may still write "£96.00", "₩96000" or "96,00 zł": read with the
// default EUR that would be euros owed, so such a cell must be refused rather
// than read.

#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::invoices {

// The currency code the cell names when that is not `currency` (the row's
// code, upper case): by a sign or local symbol of any currency in any locale
// ("€", "CA$", "R$", "zł", "Kč", "kr", "Fr."; a sign of letters only as a
// word of its own), or by an ISO 4217 code written in capitals ("GBP";
// "all" or "top" is no currency). A sign several currencies write passes for
// each of them: "$" is no other currency in a file of Canadian dollars, and
// names the one that writes it most widely (USD) otherwise. None when the
// cell names no currency, or only `currency`.
std::optional<std::string> other_currency_in_cell(std::string_view cell, std::string_view currency);

}  // namespace tamsolix::invoices
