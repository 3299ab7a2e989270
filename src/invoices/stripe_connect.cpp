#include "invoices/stripe_connect.h"

#include <mutex>

#include "invoices/stripe.h"
#include "invoices/texts.h"
#include "store/connections.h"
#include "util/text.h"

namespace tamsolix::invoices {
namespace {

// Stripe's published key prefixes.
constexpr std::string_view kRestrictedPrefix = "rk_";
constexpr std::string_view kSecretPrefix = "sk_";
constexpr std::string_view kPublishablePrefix = "pk_";

// The existence check and the save have the test fetch between them; two
// calls at once (a double click) would otherwise both save a connection.
std::mutex connect_mu;

}  // namespace

Result<Json> stripe_connect(store::DataState& data, std::string_view pasted, std::stop_token stop) {
  std::lock_guard serial(connect_mu);
  TRY(connections, store::load_connections(data));
  for (const auto& c : connections) {
    if (c.kind == "stripe") return fail(std::string(texts::kStripeAlreadyConnected));
  }
  std::string base = without_trailing_slashes(stripe_base_url(data));
  std::string key(util::trim_unicode_space(pasted));

  std::string_view prefix = std::string_view(key).substr(0, 3);
  bool restricted;
  if (prefix == kRestrictedPrefix) {
    restricted = true;
  } else if (prefix == kSecretPrefix) {
    restricted = false;
  } else if (prefix == kPublishablePrefix) {
    return fail(std::string(texts::kStripePublishableKey));
  } else {
    return fail(std::string(texts::kStripeNotAKey));
  }
  std::string_view mode_part = key.size() >= 8 ? std::string_view(key).substr(3, 5) : "";
  std::string mode;
  if (mode_part == "live_") {
    mode = "live";
  } else if (mode_part == "test_") {
    mode = "test";
  } else {
    return fail(std::string(texts::kStripeNotAKey));
  }
  // Stripe's keys are letters, digits and "_": anything else (a line break
  // inside a pasted key) would travel into the request's header.
  for (char c : key) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return fail(std::string(texts::kStripeNotAKey));
  }

  TRY(invoices, list_open_invoices(StripeClient{key, base}, stop));

  Json warning = restricted ? Json(nullptr) : Json(texts::kStripeSecretKeyWarning);
  Json config = Json::object();
  config["mode"] = mode;
  config["restricted"] = restricted;
  std::string_view name = mode == "live" ? texts::kStripeNameLive : texts::kStripeNameTest;
  TRY(id, store::add_connection(data, "stripe", name, config.dump(), key));

  Json check = Json::object();
  check["mode"] = mode;
  check["restricted"] = restricted;
  check["openInvoices"] = invoices.size();
  check["warning"] = std::move(warning);
  Json answer = Json::object();
  answer["id"] = id;
  answer["check"] = std::move(check);
  return answer;
}

}  // namespace tamsolix::invoices
