#pragma once

// The currency signs and codes an amount cell may write itself in. An export
// without a currency column may still write "£96.00", "₩96000" or "96,00 zł":
// read with the default EUR that would be euros owed, so such a cell must be
// refused rather than read.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tamsolix::invoices {

// One sign or code in a cell.
struct CurrencyMark {
  std::size_t size = 0;  // bytes it takes, with the dot of an abbreviation after it ("Rs.", "S/.")
  std::string codes;     // the currencies that write it, blank-separated
  // Whether it is plainly one currency's, so that a refusal may name that
  // currency: a code, or a sign only one currency writes that is not just
  // Latin letters ("€", "CA$", "zł", "円"). "$", "£" or "kr" are written by
  // several; "E", "SR" or "p" are short letters a cell may mean otherwise.
  bool names_one = false;
};

// The code point at `at`, or none at the end or where the text is not UTF-8.
std::optional<unsigned> char_at(std::string_view text, std::size_t at);
// Whether a letter of any script (or a mark that belongs to one) starts at
// `at`, or ends right before it: where a word begins or ends.
bool letter_starts_at(std::string_view text, std::size_t at);
bool letter_ends_at(std::string_view text, std::size_t at);

// The sign or code that starts at `at` in `text`, if any:
// - a sign of any currency in any locale (from the table that
//   cmake/currency_signs.cpp writes from ICU's locale data at build time); a
//   sign of one character exactly as written ("k" is no kyat), a longer one
//   in any case ("KSh", "KR"); a sign that begins or ends with a letter only
//   as a word of its own ("R" is no rand inside "Rs");
// - an ISO 4217 code as a word of three letters, in any case, except a code
//   in lower case that is an English word ("all", "top", "pen", "try").
std::optional<CurrencyMark> currency_mark_at(std::string_view text, std::size_t at);

// Whether `code` is a current ISO 4217 code, as written (upper case).
bool is_currency_code(std::string_view code);

// Whether `currency` (upper case) is one of the currencies that write the mark.
bool mark_writes(const CurrencyMark& mark, std::string_view currency);

}  // namespace tamsolix::invoices
