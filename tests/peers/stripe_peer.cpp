#include "peers/stripe_peer.h"

namespace tamsolix::peers {
namespace {

using Json = StripePeer::Json;

PeerResponse stripe_error(int status, const std::string& type, const std::string& message,
                          const std::string& code = {}) {
  Json inner = {{"type", type}, {"message", message}};
  if (!code.empty()) inner["code"] = code;
  inner["doc_url"] = "https://stripe.com/docs/error-codes";
  Json body = {{"error", inner}};
  PeerResponse r = PeerResponse::json(status, body.dump(2) + "\n");
  r.headers.emplace_back("Request-Id", "req_standin");
  return r;
}

std::string masked(const std::string& key) {
  if (key.size() <= 12) return key;
  return key.substr(0, 8) + std::string(key.size() - 12, '*') + key.substr(key.size() - 4);
}

}  // namespace

StripePeer::StripePeer()
    : http_(std::make_unique<HttpPeer>([this](const PeerRequest& r) { return answer(r); })) {}

StripePeer::~StripePeer() { http_.reset(); }

void StripePeer::accept_key(const std::string& key) {
  std::lock_guard lock(mu_);
  keys_.insert(key);
}

void StripePeer::forbid_key(const std::string& key) {
  std::lock_guard lock(mu_);
  keys_.insert(key);
  forbidden_.insert(key);
}

void StripePeer::add_invoice(Json invoice) {
  std::lock_guard lock(mu_);
  invoice.emplace("object", "invoice");
  invoices_.push_back(std::move(invoice));
}

void StripePeer::add_open_invoices(int count, int start) {
  for (int i = start; i < start + count; ++i) {
    add_invoice({{"id", "in_" + std::to_string(i)},
                 {"number", "INV-" + std::to_string(i)},
                 {"status", "open"},
                 {"customer", "cus_1"},
                 {"currency", "eur"},
                 {"due_date", 1700000000},
                 {"amount_remaining", 1000}});
  }
}

void StripePeer::update_invoice(const std::string& id, const Json& fields) {
  std::lock_guard lock(mu_);
  for (auto& inv : invoices_) {
    if (inv["id"] == id) inv.update(fields);
  }
}

void StripePeer::clear_invoices() {
  std::lock_guard lock(mu_);
  invoices_.clear();
}

void StripePeer::reset() {
  std::lock_guard lock(mu_);
  invoices_.clear();
  scripted_.clear();
  on_request_ = nullptr;
}

void StripePeer::on_request(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  on_request_ = std::move(hook);
}

void StripePeer::add_customer(const std::string& id, Json customer) {
  std::lock_guard lock(mu_);
  customer["id"] = id;
  customer["object"] = "customer";
  customers_[id] = std::move(customer);
}

PeerResponse StripePeer::error(int status, const std::string& type, const std::string& message,
                               const std::string& code) {
  return stripe_error(status, type, message, code);
}

void StripePeer::script(PeerResponse response) {
  std::lock_guard lock(mu_);
  scripted_.push_back(std::move(response));
}

PeerResponse StripePeer::answer(const PeerRequest& request) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mu_);
    hook = on_request_;
  }
  if (hook) hook();
  std::lock_guard lock(mu_);
  if (!scripted_.empty()) {
    PeerResponse r = std::move(scripted_.front());
    scripted_.pop_front();
    return r;
  }
  constexpr std::string_view kOne = "/v1/invoices/";
  bool one = request.path.starts_with(kOne) && request.path.size() > kOne.size() &&
             request.path.find('/', kOne.size()) == std::string::npos;
  if (request.path != "/v1/invoices" && !one) {
    return stripe_error(404, "invalid_request_error",
                        "Unrecognized request URL (" + request.method + ": " + request.path +
                            "). Please see https://stripe.com/docs or we can help at "
                            "https://support.stripe.com/.");
  }
  auto auth = request.header("authorization");
  if (!auth || !auth->starts_with("Bearer ")) {
    return stripe_error(401, "invalid_request_error",
                        "You did not provide an API key. You need to provide your API key in the "
                        "Authorization header, using Bearer auth.");
  }
  std::string key = auth->substr(7);
  if (!keys_.count(key)) {
    return stripe_error(401, "invalid_request_error", "Invalid API Key provided: " + masked(key),
                        "api_key_invalid");
  }
  if (forbidden_.count(key)) {
    return stripe_error(403, "invalid_request_error",
                        "The provided key '" + masked(key) +
                            "' does not have the required permissions for this endpoint on "
                            "account 'acct_standin'. Having the 'rak_invoice_read' permission "
                            "would allow this request to continue.");
  }
  return one ? retrieve(request) : list(request);
}

StripePeer::Json StripePeer::expanded(Json invoice, const std::string& field) const {
  if (invoice.contains(field) && invoice[field].is_string()) {
    auto c = customers_.find(invoice[field].get<std::string>());
    if (c != customers_.end()) invoice[field] = c->second;
  }
  return invoice;
}

PeerResponse StripePeer::retrieve(const PeerRequest& request) {
  std::string id = percent_decode(request.path.substr(std::string_view("/v1/invoices/").size()));
  for (const auto& inv : invoices_) {
    if (inv["id"] != id) continue;
    bool expand = request.query_param("expand[]") == std::optional<std::string>("customer");
    return PeerResponse::json(200, (expand ? expanded(inv, "customer") : inv).dump(2));
  }
  return stripe_error(404, "invalid_request_error", "No such invoice: '" + id + "'",
                      "resource_missing");
}

PeerResponse StripePeer::list(const PeerRequest& request) {
  int limit = 10;
  if (auto l = request.query_param("limit")) {
    try {
      limit = std::stoi(*l);
    } catch (...) {
      limit = 0;
    }
    if (limit < 1 || limit > 100) {
      return stripe_error(400, "invalid_request_error",
                          "Invalid integer: " + *l + "; must be between 1 and 100",
                          "parameter_invalid_integer");
    }
  }
  auto status = request.query_param("status");
  bool expand = request.query_param("expand[]") == std::optional<std::string>("data.customer");
  std::vector<const Json*> matching;
  for (const auto& inv : invoices_) {
    if (!status || inv.value("status", "") == *status) matching.push_back(&inv);
  }
  std::size_t from = 0;
  if (auto after = request.query_param("starting_after")) {
    auto it = std::find_if(matching.begin(), matching.end(),
                           [&](const Json* inv) { return (*inv)["id"] == *after; });
    if (it == matching.end()) {
      return stripe_error(400, "invalid_request_error", "No such invoice: '" + *after + "'",
                          "resource_missing");
    }
    from = static_cast<std::size_t>(it - matching.begin()) + 1;
  }
  Json data = Json::array();
  std::size_t k = from;
  for (; k < matching.size() && data.size() < static_cast<std::size_t>(limit); ++k) {
    data.push_back(expand ? expanded(*matching[k], "customer") : *matching[k]);
  }
  Json body = {{"object", "list"},
               {"data", data},
               {"has_more", k < matching.size()},
               {"url", "/v1/invoices"}};
  return PeerResponse::json(200, body.dump(2));
}

}  // namespace tamsolix::peers
