#include "invoices/amount_currency.h"

#include <algorithm>
#include <initializer_list>

#include "invoices/invoice.h"

namespace tamsolix::invoices {
namespace {

using Codes = std::initializer_list<std::string_view>;

struct Sign {
  std::string_view sign;
  Codes codes;  // the currencies written with it; the first is named
};

// Each sign with every currency that writes it, so that only a sign no
// currency of the row writes counts as another currency.
const Sign kSigns[] = {
    {"\u20AC", {"EUR"}},
    {"\u00A3", {"GBP", "GIP", "FKP", "SHP", "EGP", "LBP", "SYP", "SSP"}},
    {"\u00A5", {"JPY", "CNY"}},
    {"\u20B9", {"INR"}},
    {"$",
     {"USD", "CAD", "AUD", "NZD", "HKD", "SGD", "TWD", "MXN", "ARS", "CLP", "COP", "CUP", "CUC",
      "DOP", "UYU", "BRL", "XCD", "BSD", "BBD", "BZD", "BMD", "BND", "KYD", "FJD", "GYD", "JMD",
      "LRD", "NAD", "SBD", "SRD", "TTD", "ZWL", "NIO", "TOP", "WST", "MOP", "CVE"}},
};

// The codes of the currencies in use (ISO 4217), so that a word such as
// "net" or "VAT" beside an amount is no currency.
constexpr std::string_view kCodes =
    "AED AFN ALL AMD ANG AOA ARS AUD AWG AZN BAM BBD BDT BGN BHD BIF BMD BND BOB BRL BSD BTN "
    "BWP BYN BZD CAD CDF CHF CLP CNY COP CRC CUC CUP CVE CZK DJF DKK DOP DZD EGP ERN ETB EUR "
    "FJD FKP GBP GEL GHS GIP GMD GNF GTQ GYD HKD HNL HRK HTG HUF IDR ILS INR IQD IRR ISK JMD "
    "JOD JPY KES KGS KHR KMF KPW KRW KWD KYD KZT LAK LBP LKR LRD LSL LYD MAD MDL MGA MKD MMK "
    "MNT MOP MRU MUR MVR MWK MXN MYR MZN NAD NGN NIO NOK NPR NZD OMR PAB PEN PGK PHP PKR PLN "
    "PYG QAR RON RSD RUB RWF SAR SBD SCR SDG SEK SGD SHP SLE SLL SOS SRD SSP STN SVC SYP SZL "
    "THB TJS TMT TND TOP TRY TTD TWD TZS UAH UGX USD UYU UZS VES VND VUV WST XAF XCD XOF XPF "
    "YER ZAR ZMW ZWL";

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_code(std::string_view word) {
  for (std::size_t at = 0; at + 3 <= kCodes.size(); at += 4) {
    if (kCodes.substr(at, 3) == word) return true;
  }
  return false;
}

// The first run of exactly three ASCII letters that is a currency code and
// not `currency`.
std::optional<std::string> other_code(std::string_view cell, std::string_view currency) {
  for (std::size_t i = 0; i < cell.size();) {
    if (!is_letter(cell[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < cell.size() && is_letter(cell[end])) ++end;
    std::string word = ascii_upper(cell.substr(i, end - i));
    if (word.size() == 3 && word != currency && is_code(word)) return word;
    i = end;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> other_currency_in_cell(std::string_view cell,
                                                  std::string_view currency) {
  for (const auto& s : kSigns) {
    if (cell.find(s.sign) == std::string_view::npos) continue;
    if (std::find(s.codes.begin(), s.codes.end(), currency) == s.codes.end())
      return std::string(*s.codes.begin());
  }
  return other_code(cell, currency);
}

}  // namespace tamsolix::invoices
