// The cell readers of a CSV row (amounts, dates, paid words) and the money
// text: any cell must give a value or a reason. The first byte picks the
// currency, so that 0, 2 and 3 decimals are all reached. An amount that
// reads must stop reading once a word nobody knows stands beside its number:
// a scale ("k", "Mio"), a percent, a stray letter.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "invoices/csv_rows.h"
#include "invoices/invoice.h"
#include "invoices/stages.h"

using namespace tamsolix::invoices;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kCurrencies[] = {"EUR", "JPY", "KWD", "USD", "BHD", "CLP"};
  std::string_view currency = kCurrencies[data[0] % std::size(kCurrencies)];
  std::string_view cell(reinterpret_cast<const char*>(data + 1), size - 1);

  if (auto amount = parse_csv_amount(cell, currency)) {
    std::string text = format_money(*amount, currency);
    if (text.empty()) std::abort();
    // What was written as money reads back as the same amount.
    auto again = parse_csv_amount(text, currency);
    if (!again || *again != *amount) std::abort();
    for (std::string_view word : {"k", "Mio", "%", "q", "lakh"}) {
      std::string w(word);
      if (parse_csv_amount(std::string(cell) + " " + w, currency) ||
          parse_csv_amount(w + " " + std::string(cell), currency))
        std::abort();
    }
  }
  for (DateOrder order : {DateOrder::kYmd, DateOrder::kDmy, DateOrder::kMdy}) {
    if (auto date = parse_csv_date(cell, order); date && !date->ok()) std::abort();
  }
  (void)parse_paid_cell(cell);
  if (auto stages = parse_reminder_stages(cell)) {
    if (stages->empty() || stages->size() > 3) std::abort();
  }
  return 0;
}
