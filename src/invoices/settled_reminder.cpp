#include "invoices/settled_reminder.h"

#include "invoices/stripe.h"
#include "invoices/texts.h"
#include "mail/email_address.h"
#include "store/secret_store.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

constexpr std::string_view kAmountKey = "amountMinor";
constexpr std::string_view kCurrencyKey = "currency";
constexpr std::string_view kNumberKey = "invoiceNumber";
constexpr std::string_view kCsvPrefix = "invoice:csv:";
constexpr std::string_view kStripePrefix = "invoice:stripe:";

using Refusal = Result<std::optional<std::string>>;

Refusal may_go() { return std::optional<std::string>(); }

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

// The invoice number the reminder was drafted with; `id` for a meta written
// before it was kept there.
std::string drafted_number(std::string_view meta_json, const std::string& id) {
  Json meta = Json::parse(meta_json, nullptr, false);
  if (meta.is_object() && meta.contains(kNumberKey) && meta[kNumberKey].is_string())
    return meta[kNumberKey].get<std::string>();
  return id;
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

bool still_named(const ReminderToSend& reminder, const Invoice& now) {
  if (auto drafted = drafted_amount(reminder.meta_json))
    return drafted->minor == now.amount_minor && drafted->currency == now.currency;
  return names_money(reminder.body, format_money(now.amount_minor, now.currency));
}

// What the phone shows of the answer to a button press.
constexpr std::size_t kPhoneAnswerChars = 190;

// `text` cut to `n` characters, an ellipsis marking the cut.
std::string cut_to(std::string_view text, std::size_t n) {
  if (util::count_chars(text) <= n) return std::string(text);
  if (n == 0) return "";
  std::string cut = util::truncate_chars(text, n - 1);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\u2026";
}

// A sentence for the owner, within what the phone shows: `pattern` with the
// invoice number, then `place` when the pattern names one, then `detail`.
// An imported invoice number, Stripe's message, a customer's address or an
// invoice's status may be of any length, and a sentence cut at the end loses
// what comes of it ("the next run drafts a new one", what to do). So the
// number and the detail share the room the sentence's own words leave, the
// number at most half of it.
std::string phone_sentence(std::string_view pattern, std::string_view number,
                           std::string_view place = {}, std::string_view detail = {}) {
  auto write = [&](std::string_view n, std::string_view d) {
    return place.empty() ? util::format_text(pattern, {n, d})
                         : util::format_text(pattern, {n, place, d});
  };
  const std::size_t frame = util::count_chars(write("", ""));
  const std::size_t room = frame < kPhoneAnswerChars ? kPhoneAnswerChars - frame : 0;
  const std::string named = cut_to(number, room / 2);
  return write(named, cut_to(detail, room - util::count_chars(named)));
}

Refusal refuse(std::string_view pattern, std::string_view number, std::string_view place = {},
               std::string_view detail = {}) {
  return std::optional(phone_sentence(pattern, number, place, detail));
}

// The checks on an invoice that is still open, found `place` ("in Stripe").
Refusal judge(const ReminderToSend& reminder, const Invoice& now, Date today,
              std::string_view place) {
  const std::string money = format_money(now.amount_minor, now.currency);
  if (now.amount_minor <= 0)
    return refuse(texts::kReminderInvoiceOwesNothing, now.number, place, money);
  if (!is_overdue(now, today)) return refuse(texts::kReminderInvoiceNotOverdue, now.number, place);
  if (!still_named(reminder, now))
    return refuse(texts::kReminderInvoiceAmountChanged, now.number, place, money);
  if (!reminder_address_stands(reminder.to_addr, now.email)) {
    if (now.email && mail::is_email_address(*now.email))
      return refuse(texts::kReminderInvoiceAddressChanged, now.number, place, *now.email);
    return refuse(texts::kReminderInvoiceNoAddress, now.number, place);
  }
  return may_go();
}

Refusal imported_refusal(store::DataState& data, const ReminderToSend& reminder, std::string number,
                         Date today) {
  Invoice now;
  {
    auto db = data.lock_db();
    TRY(st, db->prepare("SELECT paid, amount_minor, currency, due_date, email FROM invoices "
                        "WHERE source = 'csv' AND number = ?1"));
    st.bind(1, number);
    TRY(row, st.step());
    if (!row) return refuse(texts::kReminderInvoiceGone, number);
    now.open = st.int64(0) == 0;
    now.amount_minor = st.int64(1);
    now.currency = st.text(2);
    now.due = parse_due_date(st.optional_text(3));
    now.email = st.optional_text(4);
  }
  now.source = "csv";
  now.id = now.number = std::move(number);
  if (!now.open) return refuse(texts::kReminderInvoicePaid, now.number, texts::kInImported);
  return judge(reminder, now, today, texts::kInImported);
}

// A clause inside the sentence's brackets ends with the sentence, not
// before it: Stripe's message "Something broke." reads "(… Something broke)".
std::string_view without_full_stop(std::string_view text) {
  while (text.ends_with('.')) text.remove_suffix(1);
  return text;
}

// Fetched at the moment of sending: a Stripe invoice gets paid without the
// owner doing anything, so the list a run read says little about it now.
Refusal stripe_refusal(store::DataState& data, const ReminderToSend& reminder,
                       const std::string& id, Date today, std::stop_token stop) {
  const std::string number = drafted_number(reminder.meta_json, id);
  auto unchecked = [&](std::string_view pattern, std::string_view why = {}) {
    return fail(phone_sentence(pattern, number, {}, why));
  };
  auto client = stripe_client(data);
  if (!client) {
    // The key could not be read: the keychain, not Stripe, is what to wait for.
    const std::string& why = client.error();
    if (store::keychain_not_answered(why)) return unchecked(texts::kReminderKeychainSilent);
    if (store::keychain_locked(why)) return unchecked(texts::kReminderKeychainLocked);
    if (store::keychain_unreachable(why)) return unchecked(texts::kReminderKeychainUnusable);
    if (why == texts::kStripeKeyMissing) return unchecked(texts::kReminderStripeKeyMissing);
    return unchecked(texts::kReminderStripeUnchecked, without_full_stop(why));
  }
  if (!*client) return refuse(texts::kReminderStripeDisconnected, number);
  auto fetched = fetch_invoice(**client, id, stop);
  if (!fetched)
    return unchecked(texts::kReminderStripeUnchecked, without_full_stop(fetched.error()));
  if (!*fetched) return refuse(texts::kReminderStripeGone, number);
  const Invoice now = normalise_invoice(**fetched);
  if (!now.open) {
    const std::string status = (*fetched)->status.value_or("");
    if (status == "paid") return refuse(texts::kReminderInvoicePaid, now.number, texts::kInStripe);
    return refuse(texts::kReminderStripeNotOpen, now.number, {}, status);
  }
  return judge(reminder, now, today, texts::kInStripe);
}

}  // namespace

void add_drafted_invoice(Json& meta, const Invoice& invoice) {
  meta[kAmountKey] = invoice.amount_minor;
  meta[kCurrencyKey] = invoice.currency;
  meta[kNumberKey] = invoice.number;
}

bool reminder_address_stands(std::string_view drafted_to, const std::optional<std::string>& email) {
  return email && mail::is_email_address(*email) && *email == drafted_to;
}

Result<std::optional<std::string>> settled_reminder_refusal(store::DataState& data,
                                                            const ReminderToSend& reminder,
                                                            Date today, std::stop_token stop) {
  std::string_view key = reminder.stage_key;
  auto at = key.rfind(":stage:");
  if (at == std::string_view::npos) return may_go();
  if (key.starts_with(kCsvPrefix) && at > kCsvPrefix.size())
    return imported_refusal(
        data, reminder, std::string(key.substr(kCsvPrefix.size(), at - kCsvPrefix.size())), today);
  if (key.starts_with(kStripePrefix) && at > kStripePrefix.size())
    return stripe_refusal(data, reminder,
                          std::string(key.substr(kStripePrefix.size(), at - kStripePrefix.size())),
                          today, stop);
  return may_go();
}

void register_settled_reminder_check(approvals::ApprovalsState& approvals) {
  approvals.register_send_check([data = approvals.data_handle()](
                                    const approvals::ApprovalItem& item,
                                    std::stop_token stop) -> Result<std::optional<std::string>> {
    if (!item.stage_key) return may_go();
    return settled_reminder_refusal(
        *data, {*item.stage_key, item.meta_json, item.body.value_or(""), item.to_addr.value_or("")},
        overdue_today(), stop);
  });
}

}  // namespace tamsolix::invoices
