#pragma once

// The currency an amount cell writes itself in. An export without a currency
// column may still write "£96.00": read with the default EUR that would be
// €96.00 owed, so such a cell must be refused rather than read.

#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::invoices {

// The currency code the cell names by a sign (€, £, $, ¥, ₹) or by a
// three-letter code of a currency (any case), when that is not `currency`
// (the row's code, upper case). None when the cell names no currency, or only
// `currency`: "$" is no other currency in a file of Canadian dollars.
std::optional<std::string> other_currency_in_cell(std::string_view cell, std::string_view currency);

}  // namespace tamsolix::invoices
