#include "invoices/stripe.h"

#include <time.h>

#include <atomic>

#include "invoices/texts.h"
#include "net/http_client.h"
#include "net/local_address.h"
#include "store/connections.h"
#include "store/settings.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

constexpr std::chrono::milliseconds kPageTimeLimit = std::chrono::seconds(30);
std::atomic<std::int64_t> page_limit_for_testing_ms{0};

std::chrono::milliseconds page_time_limit() {
  auto ms = page_limit_for_testing_ms.load();
  return ms > 0 ? std::chrono::milliseconds(ms) : kPageTimeLimit;
}

// Form encoding of one query value: unreserved characters stay, the rest
// become %XX (Stripe's ids are plain, but a cursor is still outside input).
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Result<std::optional<RawCustomer>> read_customer(const Json& v) {
  if (v.is_null() || v.is_string()) return std::optional<RawCustomer>();
  if (!v.is_object()) return fail(util::invalid_type(v, "a customer id or a customer object"));
  util::ObjectReader r(v, "struct RawCustomer");
  TRY(email, r.optional("email", util::read_string));
  TRY(name, r.optional("name", util::read_string));
  return std::optional(RawCustomer{std::move(email), std::move(name)});
}

Result<RawInvoice> read_invoice(const Json& v) {
  util::ObjectReader r(v, "struct RawInvoice");
  if (!r) return fail(r.error());
  RawInvoice raw;
  TRY(id, r.required("id", util::read_string));
  raw.id = std::move(id);
  TRY(number, r.optional("number", util::read_string));
  raw.number = std::move(number);
  TRY(status, r.optional("status", util::read_string));
  raw.status = std::move(status);
  if (const Json* c = r.find("customer")) {
    TRY(customer, read_customer(*c));
    raw.customer = std::move(customer);
  }
  TRY(currency, r.required("currency", util::read_string));
  raw.currency = std::move(currency);
  TRY(due, r.optional("due_date", util::read_i64));
  raw.due_date = due;
  TRY(name, r.optional("customer_name", util::read_string));
  raw.customer_name = std::move(name);
  TRY(email, r.optional("customer_email", util::read_string));
  raw.customer_email = std::move(email);
  if (const Json* a = r.find("amount_remaining")) {
    TRY(amount, util::read_i64(*a));  // null is a fault here, not zero
    raw.amount_remaining = amount;
  }
  TRY(url, r.optional("hosted_invoice_url", util::read_string));
  raw.hosted_invoice_url = std::move(url);
  return raw;
}

// The local calendar day of a Unix time, by the offset in force then; none
// beyond what the calendar can hold.
std::optional<Date> local_day_of_unix(std::int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm lt{};
  if (!localtime_r(&t, &lt)) return std::nullopt;
  long long year = static_cast<long long>(lt.tm_year) + 1900;
  if (year < -32767 || year > 32767) return std::nullopt;
  Date d{std::chrono::year(static_cast<int>(year)),
         std::chrono::month(static_cast<unsigned>(lt.tm_mon + 1)),
         std::chrono::day(static_cast<unsigned>(lt.tm_mday))};
  if (!d.ok()) return std::nullopt;
  return d;
}

std::string status_failure(long status, std::string_view body) {
  switch (status) {
    case 401:
      return std::string(texts::kStripeRefusedKey);
    case 403:
      return std::string(texts::kStripeForbidden);
    case 429:
      return std::string(texts::kStripeRateLimited);
    default:
      return util::format_text(texts::kStripeHttpStatus,
                               {std::to_string(status), error_message_of(body)});
  }
}

// The text field `key` of the `error` object of a refused request's body;
// empty when the body is no such JSON or the field is not there.
std::string error_field_of(std::string_view body, std::string_view key) {
  auto json = util::parse_json_unique_keys(body);
  if (!json || !json->is_object()) return {};
  auto error = json->find("error");
  if (error == json->end() || !error->is_object()) return {};
  auto field = error->find(key);
  if (field == error->end() || !field->is_string()) return {};
  return field->get<std::string>();
}

// The key travels in a header: refuse plain http to another computer, and an
// address without a scheme, which curl would reach over plain http.
bool base_is_safe(const StripeClient& client) {
  auto parts = net::parse_address(client.base);
  return parts && (parts->scheme == "https" || net::is_this_computer_host(parts->host));
}

// One GET of `path_and_query` below the base, within the Stripe limit; a
// failure to get an answer at all is one of the two transport sentences.
Result<net::HttpResponse> stripe_get(const StripeClient& client, const std::string& path_and_query,
                                     std::stop_token stop) {
  // A client of its own per request: the time limit and nothing else.
  net::HttpClient http = net::HttpClientBuilder{}.with_timeout(page_time_limit()).build();
  net::HttpRequest request;
  request.url = client.base + path_and_query;
  request.headers = {{"Authorization", "Bearer " + client.key}};
  auto response = http.send(request, stop);
  if (!response) {
    if (response.error().kind == net::TransportErrorKind::kTimedOut)
      return fail(std::string(texts::kStripeTimedOut));
    return fail(std::string(texts::kStripeUnreachable));
  }
  return std::move(*response);
}

}  // namespace

std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string stripe_base_url(store::DataState& data) {
  auto db = data.lock_db();
  auto stored = store::get_setting(*db, kStripeBaseSetting);
  if (stored && *stored) return **stored;
  return std::string(kStripePublicBase);
}

Result<std::optional<StripeClient>> stripe_client(store::DataState& data) {
  TRY(connections, store::load_connections(data));
  const store::Connection* stripe = nullptr;
  for (const auto& c : connections) {
    if (c.kind == "stripe") {
      stripe = &c;
      break;
    }
  }
  if (!stripe) return std::optional<StripeClient>();
  TRY(secret, store::read_connection_secret(data, stripe->id));
  if (!secret) return fail(std::string(texts::kStripeKeyMissing));
  return std::optional(
      StripeClient{std::move(*secret), without_trailing_slashes(stripe_base_url(data))});
}

std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = util::trim_unicode_space(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

Result<Page> read_page(std::string_view body) {
  TRY(json, util::parse_json_unique_keys(body));
  util::ObjectReader r(json, "struct Page");
  if (!r) return fail(r.error());
  const Json* data = r.find("data");
  if (!data) return fail(util::missing_field("data"));
  if (!data->is_array()) return fail(util::invalid_type(*data, "a sequence"));
  Page page;
  for (const auto& item : *data) {
    TRY(raw, read_invoice(item));
    page.data.push_back(std::move(raw));
  }
  if (const Json* more = r.find("has_more")) {
    TRY(has_more, util::read_bool(*more));
    page.has_more = has_more;
  }
  return page;
}

std::string error_message_of(std::string_view body) {
  std::string text = error_field_of(body, "message");
  return std::string(util::trim_unicode_space(std::string_view(text).substr(0, text.find('\n'))));
}

Invoice normalise_invoice(const RawInvoice& raw) {
  Invoice inv;
  inv.source = "stripe";
  inv.id = raw.id;
  inv.number = trimmed_non_empty(raw.number).value_or(raw.id);
  inv.customer_name = trimmed_non_empty(raw.customer_name);
  if (!inv.customer_name && raw.customer) inv.customer_name = trimmed_non_empty(raw.customer->name);
  inv.email = trimmed_non_empty(raw.customer_email);
  if (!inv.email && raw.customer) inv.email = trimmed_non_empty(raw.customer->email);
  inv.amount_minor = raw.amount_remaining;
  inv.currency = ascii_upper(raw.currency);
  if (raw.due_date) inv.due = local_day_of_unix(*raw.due_date);
  inv.open = raw.status && *raw.status == "open";
  auto link = trimmed_non_empty(raw.hosted_invoice_url);
  if (link && link->starts_with("https://")) inv.link = std::move(link);
  return inv;
}

Result<std::vector<Invoice>> list_open_invoices(const StripeClient& client, std::stop_token stop,
                                                bool* cut) {
  if (cut) *cut = false;
  if (!base_is_safe(client)) return fail(std::string(texts::kStripeBaseNotSecure));
  std::vector<Invoice> rows;
  std::optional<std::string> cursor;
  for (int pages = 0; pages < kStripeMaxPages; ++pages) {
    std::string query = "status=open&limit=" + std::to_string(kStripePageSize) +
                        "&" + form_encode("expand[]") + "=" + form_encode("data.customer");
    if (cursor) query += "&starting_after=" + form_encode(*cursor);
    TRY(response, stripe_get(client, "/v1/invoices?" + query, stop));
    if (response.status < 200 || response.status > 299)
      return fail(status_failure(response.status, response.body));
    auto page = read_page(response.body);
    if (!page) return fail(util::format_text(texts::kStripeUnreadable, {page.error()}));
    cursor = page->data.empty() ? std::nullopt : std::optional(page->data.back().id);
    for (const auto& raw : page->data) rows.push_back(normalise_invoice(raw));
    if (!page->has_more || !cursor) return rows;
  }
  if (cut) *cut = true;
  return rows;
}

Result<std::optional<RawInvoice>> fetch_invoice(const StripeClient& client, std::string_view id,
                                                std::stop_token stop) {
  if (!base_is_safe(client)) return fail(std::string(texts::kStripeBaseNotSecure));
  TRY(response, stripe_get(client,
                           "/v1/invoices/" + form_encode(id) + "?" + form_encode("expand[]") +
                               "=" + form_encode("customer"),
                           stop));
  // Only Stripe's own word says the invoice is gone: a 404 for an address it
  // does not know (a wrong `stripe.base`) says nothing about the invoice.
  if (response.status == 404 && error_field_of(response.body, "code") == "resource_missing")
    return std::optional<RawInvoice>();
  // Short clauses, as they stand inside the sentence of a reminder that
  // waits, which the phone shows in 190 characters at most.
  if (response.status == 401) return fail(std::string(texts::kStripeRefusedKeyBriefly));
  if (response.status == 403) return fail(std::string(texts::kStripeForbiddenBriefly));
  if (response.status == 429) return fail(std::string(texts::kStripeRateLimitedBriefly));
  if (response.status < 200 || response.status > 299) {
    // An error page of HTML, or a body without Stripe's message.
    if (error_message_of(response.body).empty())
      return fail(util::format_text(texts::kStripeHttpStatusUnexplained,
                                    {std::to_string(response.status)}));
    return fail(status_failure(response.status, response.body));
  }
  auto json = util::parse_json_unique_keys(response.body);
  if (!json) return fail(util::format_text(texts::kStripeUnreadable, {json.error()}));
  auto raw = read_invoice(*json);
  if (!raw) return fail(util::format_text(texts::kStripeUnreadable, {raw.error()}));
  return std::optional(std::move(*raw));
}

void set_stripe_page_timeout_for_testing(std::chrono::milliseconds limit) {
  page_limit_for_testing_ms.store(limit.count());
}

}  // namespace tamsolix::invoices
