#pragma once

// The read-only Stripe source: the open invoices of the connected account,
// fetched page by page from Stripe's invoice list and turned into Invoice
// rows. No failure text ever holds the key or the request's address.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "invoices/invoice.h"
#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"

namespace tamsolix::invoices {

// Stripe's public API address, used while the setting `stripe.base` is absent.
inline constexpr std::string_view kStripePublicBase = "https://api.stripe.com";
inline constexpr std::string_view kStripeBaseSetting = "stripe.base";
inline constexpr int kStripeMaxPages = 20;
inline constexpr int kStripePageSize = 100;

// Built per use, never stored.
struct StripeClient {
  std::string key;   // sent as a bearer token
  std::string base;  // "/v1/invoices" is appended; no trailing "/"
};

// The setting `stripe.base` as stored (even empty), or Stripe's public address.
std::string stripe_base_url(store::DataState& data);
// The base without any trailing "/".
std::string without_trailing_slashes(std::string base);

// A client for the first Stripe connection; none when there is none.
Result<std::optional<StripeClient>> stripe_client(store::DataState& data);

// Every open invoice, in Stripe's order, at most 20 pages of 100. One failing
// page fails the whole call. Holds no lock; may run on any thread. When Stripe
// still had more after the last page read, `*cut` (if given) becomes true:
// the list is then incomplete, and an invoice missing from it may be open.
Result<std::vector<Invoice>> list_open_invoices(const StripeClient& client,
                                                std::stop_token stop = {}, bool* cut = nullptr);

// The text trimmed of Unicode white space; none when absent or nothing is left.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text);

// The records read from Stripe's JSON.
struct RawCustomer {
  std::optional<std::string> email;
  std::optional<std::string> name;
};
struct RawInvoice {
  std::string id;
  std::optional<std::string> number;
  std::optional<std::string> status;
  std::optional<RawCustomer> customer;  // none when absent, null or only an id
  std::string currency;
  std::optional<std::int64_t> due_date;  // Unix seconds
  std::optional<std::string> customer_name;
  std::optional<std::string> customer_email;
  std::int64_t amount_remaining = 0;
  std::optional<std::string> hosted_invoice_url;
};
struct Page {
  std::vector<RawInvoice> data;
  bool has_more = false;
};

// Reads one list page strictly (a key given twice, a missing required field
// or a wrong type fails with the reader's description).
Result<Page> read_page(std::string_view body);
// The first line of an error body's message, trimmed; empty when there is none.
std::string error_message_of(std::string_view body);
Invoice normalise_invoice(const RawInvoice& raw);

// One invoice by Stripe's id, its customer expanded: one request within the
// same limit as a page. None only when Stripe says it has no such invoice (a
// 404 with the code "resource_missing"); any other answer that is not the
// invoice is a failure, in a short clause for a refused key (401, 403), a
// request to slow down (429) or a status without Stripe's message. Holds no
// lock; may run on any thread.
Result<std::optional<RawInvoice>> fetch_invoice(const StripeClient& client, std::string_view id,
                                                std::stop_token stop = {});

// Shortens the 30-second limit of each page; zero restores it. Tests only.
void set_stripe_page_timeout_for_testing(std::chrono::milliseconds limit);

}  // namespace tamsolix::invoices
