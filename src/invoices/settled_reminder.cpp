#include "invoices/settled_reminder.h"

#include "invoices/texts.h"
#include "util/text.h"

namespace tamsolix::invoices {

Result<std::optional<std::string>> settled_reminder_refusal(store::Database& db,
                                                            std::string_view stage_key) {
  constexpr std::string_view kPrefix = "invoice:csv:";
  auto at = stage_key.rfind(":stage:");
  if (!stage_key.starts_with(kPrefix) || at == std::string_view::npos || at < kPrefix.size())
    return std::optional<std::string>();
  std::string number(stage_key.substr(kPrefix.size(), at - kPrefix.size()));
  TRY(st, db.prepare("SELECT paid FROM invoices WHERE source = 'csv' AND number = ?1"));
  st.bind(1, number);
  TRY(row, st.step());
  if (!row) return std::optional(util::format_text(texts::kReminderInvoiceGone, {number}));
  if (st.int64(0) != 0)
    return std::optional(util::format_text(texts::kReminderInvoicePaid, {number}));
  return std::optional<std::string>();
}

}  // namespace tamsolix::invoices
