#pragma once

// Reading the amount cell of a CSV row. A cell is read only when every mark
// in it is accounted for: its one number, blanks, the signs or codes of a
// currency, and the marks of a credit. Anything else ("12.5k", "1,5 Mio. €",
// "96.00 net") is a reason, never a number read past its words: a wrong
// amount asked of a customer is worse than a row the owner fixes.

#include <cstdint>
#include <string_view>

#include "util/result.h"

namespace tamsolix::invoices {

// The cell's one number in the minor units of `currency` (the row's code,
// upper case). A credit reads negative: a "-" or dash before or after the
// number ("50.00-"), brackets around it, or "Cr" before or after it. ",-" or
// ":-" after the number means no cents ("100,-", "96:-"). One mark groups a
// number's digits, in threes or in lakhs ("1,23,456.78"); once a blank or an
// apostrophe groups it, a "." or "," after it is its decimal mark
// ("1 234,567" has three decimals). A sign or code of another currency, a
// mark after the number that may say its scale in `currency` ("12.5K" where
// K is the currency's sign, "1.5 Cr" where sums are counted in crores), a
// second number ("96.00 incl. 20% VAT") or any other word or mark gives a
// reason that names the cell.
Result<std::int64_t> parse_csv_amount(std::string_view cell, std::string_view currency);

// Whether the cell's one number is zero or a credit, whatever else the cell
// writes: a row that gave a reason still shows its stored invoice settled by
// this, but only on what the row makes certain. `written` is the currency the
// row's currency cell writes (upper case), empty where it writes none;
// `stored` is the stored invoice's. A dash, brackets or "Cr" before the
// number make a credit. "Cr" after it does only where the row names its
// currency (`written`, or else a sign or code in the cell that names one
// currency), that currency is `stored` and a currency code, and neither it
// nor any currency the cell writes may count in crores: "1.5 Cr" under a
// default currency may be fifteen million rupees.
bool amount_cell_owes_nothing(std::string_view cell, std::string_view written,
                              std::string_view stored);

}  // namespace tamsolix::invoices
