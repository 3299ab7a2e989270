#include "invoices/settled_reminder.h"

#include "invoices/texts.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

constexpr std::string_view kAmountKey = "amountMinor";
constexpr std::string_view kCurrencyKey = "currency";

struct Amount {
  std::int64_t minor = 0;
  std::string currency;
};

// The amount the reminder was drafted with; none for a meta written before
// it was kept there, or one that cannot be read.
std::optional<Amount> drafted_amount(std::string_view meta_json) {
  Json meta = Json::parse(meta_json, nullptr, false);
  if (!meta.is_object()) return std::nullopt;
  auto amount = meta.find(kAmountKey);
  auto currency = meta.find(kCurrencyKey);
  if (amount == meta.end() || currency == meta.end() || !amount->is_number_integer() ||
      !currency->is_string())
    return std::nullopt;
  return Amount{amount->get<std::int64_t>(), currency->get<std::string>()};
}

// Whether the text names the money text as a whole: "€100.00" is not named
// by "€100.005" or "€1,100.00"'s tail.
bool names_money(std::string_view text, std::string_view money) {
  for (auto at = text.find(money); at != std::string_view::npos; at = text.find(money, at + 1)) {
    auto end = at + money.size();
    bool digit_after = end < text.size() && text[end] >= '0' && text[end] <= '9';
    if (!digit_after) return true;
  }
  return false;
}

bool still_named(const ReminderToSend& reminder, const Invoice& stored) {
  if (auto drafted = drafted_amount(reminder.meta_json))
    return drafted->minor == stored.amount_minor && drafted->currency == stored.currency;
  return names_money(reminder.body, format_money(stored.amount_minor, stored.currency));
}

}  // namespace

void add_drafted_amount(Json& meta, std::int64_t amount_minor, std::string_view currency) {
  meta[kAmountKey] = amount_minor;
  meta[kCurrencyKey] = currency;
}

Result<std::optional<std::string>> settled_reminder_refusal(store::Database& db,
                                                            const ReminderToSend& reminder,
                                                            Date today) {
  constexpr std::string_view kPrefix = "invoice:csv:";
  std::string_view key = reminder.stage_key;
  auto at = key.rfind(":stage:");
  if (!key.starts_with(kPrefix) || at == std::string_view::npos || at < kPrefix.size())
    return std::optional<std::string>();
  std::string number(key.substr(kPrefix.size(), at - kPrefix.size()));
  TRY(st, db.prepare("SELECT paid, amount_minor, currency, due_date FROM invoices "
                     "WHERE source = 'csv' AND number = ?1"));
  st.bind(1, number);
  TRY(row, st.step());
  auto refuse = [](std::string text) { return std::optional(std::move(text)); };
  if (!row) return refuse(util::format_text(texts::kReminderInvoiceGone, {number}));
  if (st.int64(0) != 0) return refuse(util::format_text(texts::kReminderInvoicePaid, {number}));
  Invoice stored;
  stored.amount_minor = st.int64(1);
  stored.currency = st.text(2);
  stored.due = parse_due_date(st.optional_text(3));
  const std::string money = format_money(stored.amount_minor, stored.currency);
  if (stored.amount_minor <= 0)
    return refuse(util::format_text(texts::kReminderInvoiceOwesNothing, {number, money}));
  if (!is_overdue(stored, today))
    return refuse(util::format_text(texts::kReminderInvoiceNotOverdue, {number}));
  if (!still_named(reminder, stored))
    return refuse(util::format_text(texts::kReminderInvoiceAmountChanged, {number, money}));
  return std::optional<std::string>();
}

}  // namespace tamsolix::invoices
