/*
 * Builds the answer for the invoices section by merging stored CSV invoices with the open ones
 * fetched from Stripe, keeping the overdue ones and adding them up per currency. A failure to read
 * the connections or the first read of the CSV rows ends the command, while a Stripe failure only
 * fills stripeError and leaves the rest of the answer standing. The merged list must be complete
 * before overdue entries are made, because they point into it.
 */
#include "invoices/overview.h"

#include <algorithm>
#include <limits>

#include "invoices/stripe.h"
#include "store/connections.h"

namespace tamsolix::invoices {
namespace {

// Adds without wrapping: a sum beyond the 64-bit range stays at its limit.
std::int64_t add_capped(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can only overflow when both numbers have the same sign, so the sign of b tells which
  // limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// Points into the merged list, so it is valid only while that list neither grows nor moves.
struct Overdue {
  const Invoice* invoice;
  std::int64_t days;
};

}  // namespace

// Currencies are matched exactly, so "EUR" and "eur" get separate totals. The order of the input
// decides the order of the result.
std::vector<CurrencyTotal> totals_by_currency(const std::vector<Invoice>& overdue) {
  std::vector<CurrencyTotal> totals;
  for (const auto& inv : overdue) {
    auto it = std::find_if(totals.begin(), totals.end(),
                           [&](const CurrencyTotal& t) { return t.currency == inv.currency; });
    if (it == totals.end()) {
      totals.push_back(CurrencyTotal{inv.currency, inv.amount_minor, 1});
    } else {
      it->amount = add_capped(it->amount, inv.amount_minor);
      ++it->count;
    }
  }
  return totals;
}

Result<Json> invoices_overview(store::DataState& data, std::stop_token stop) {
  TRY(connections, store::load_connections(data));
  // Points into connections, which must stay unchanged until the answer is built. The first Stripe
  // connection found is the one used.
  const store::Connection* stripe = nullptr;
  for (const auto& c : connections) {
    if (c.kind == "stripe") {
      stripe = &c;
      break;
    }
  }
  TRY(csv, load_csv_invoices(data));
  std::int64_t csv_open = std::count_if(csv.begin(), csv.end(), [](auto& i) { return i.open; });
  const std::int64_t csv_count = static_cast<std::int64_t>(csv.size());

  std::vector<Invoice> all;
  if (auto again = load_csv_invoices(data)) all = std::move(*again);
  std::optional<std::string> stripe_error;
  if (stripe) {
    // A success can still hold no client; then no Stripe rows are added and no error is reported.
    auto client = stripe_client(data);
    if (!client) {
      stripe_error = std::move(client).error();
    } else if (*client) {
      auto rows = list_open_invoices(**client, stop);
      if (rows) {
        std::move(rows->begin(), rows->end(), std::back_inserter(all));
      } else {
        stripe_error = std::move(rows).error();
      }
    }
  }

  // Read once, so that all invoices are judged against the same day even if midnight passes during
  // the loop.
  const Date today = overdue_today();
  std::vector<Overdue> overdue;
  for (const auto& inv : all) {
    if (!is_overdue(inv, today)) continue;
    overdue.push_back(Overdue{&inv, days_between(*inv.due, today)});
  }
  // Stable, so invoices equally overdue keep their merged order, with CSV rows before Stripe's.
  std::stable_sort(overdue.begin(), overdue.end(),
                   [](const Overdue& a, const Overdue& b) { return a.days > b.days; });

  // Copies in sorted order, which makes the currency of the most overdue invoice come first in the
  // totals.
  std::vector<Invoice> sorted;
  Json overdue_json = Json::array();
  for (const auto& o : overdue) {
    const Invoice& inv = *o.invoice;
    Json entry = Json::object();
    entry["source"] = inv.source;
    entry["number"] = inv.number;
    entry["customer"] = or_null(inv.customer_name);
    entry["email"] = or_null(inv.email);
    entry["amount"] = format_money(inv.amount_minor, inv.currency);
    entry["daysOverdue"] = o.days;
    overdue_json.push_back(std::move(entry));
    sorted.push_back(inv);
  }
  Json totals_json = Json::array();
  for (const auto& t : totals_by_currency(sorted)) {
    Json entry = Json::object();
    entry["currency"] = t.currency;
    entry["amount"] = format_money(t.amount, t.currency);
    entry["count"] = t.count;
    totals_json.push_back(std::move(entry));
  }

  Json answer = Json::object();
  answer["stripeId"] = stripe ? Json(stripe->id) : Json(nullptr);
  answer["stripeName"] = stripe ? Json(stripe->name) : Json(nullptr);
  answer["stripeError"] = or_null(stripe_error);
  answer["csvCount"] = csv_count;
  answer["csvOpen"] = csv_open;
  answer["overdue"] = std::move(overdue_json);
  answer["totals"] = std::move(totals_json);
  return answer;
}

}  // namespace tamsolix::invoices
