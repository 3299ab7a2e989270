#pragma once

// A stand-in for Stripe's REST API on 127.0.0.1, speaking the invoice list and
// the invoice retrieval as documented: GET /v1/invoices with a bearer key,
// `status`, `limit` (1 to 100, default 10), `starting_after` (an invoice id)
// and `expand[]` = "data.customer"; the answer is a list object {"object":
// "list", "url", "has_more", "data"}. GET /v1/invoices/<id>, with `expand[]` =
// "customer", answers the invoice object, or 404 with the error code
// "resource_missing". A refused call answers Stripe's error object {"error":
// {"type", "message", ...}} with 401 (no or unknown key), 403 (a restricted
// key without the permission) or 400 (an unknown cursor). A test may script
// the next answers (a rate limit, a server error, a stall).

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "peers/http_peer.h"

namespace tamsolix::peers {

class StripePeer {
 public:
  using Json = nlohmann::ordered_json;

  StripePeer();
  ~StripePeer();

  std::string base_url() const { return http_->base_url(); }
  const HttpPeer& http() const { return *http_; }

  // Keys the account knows; a forbidden one lacks the invoice read permission.
  void accept_key(const std::string& key);
  void forbid_key(const std::string& key);

  // An invoice object as Stripe stores it, listed in the order added (Stripe
  // lists newest first; the order is the test's). Its "customer" is an id.
  void add_invoice(Json invoice);
  // Stripe changed an invoice by itself (paid by a card retry, say): the
  // given fields replace the stored ones.
  void update_invoice(const std::string& id, const Json& fields);
  void clear_invoices();
  // Forgets the invoices, the scripted answers and the request hook; the keys
  // and customers stay.
  void reset();
  // `count` open invoices "in_<start>" ... with customer "cus_1".
  void add_open_invoices(int count, int start = 1);
  void add_customer(const std::string& id, Json customer);

  // The next requests get these answers instead, in order.
  void script(PeerResponse response);
  // A refusal as Stripe writes it: {"error": {"type", "message", "code" (when
  // given), "doc_url"}}, to script.
  static PeerResponse error(int status, const std::string& type, const std::string& message,
                            const std::string& code = {});
  // Runs at the start of every request, before it is answered (to look at
  // the caller's state while its request waits).
  void on_request(std::function<void()> hook);

 private:
  PeerResponse answer(const PeerRequest& request);
  PeerResponse list(const PeerRequest& request);      // REQUIRES: mu_ held
  PeerResponse retrieve(const PeerRequest& request);  // REQUIRES: mu_ held
  Json expanded(Json invoice, const std::string& field) const;  // REQUIRES: mu_ held

  mutable std::mutex mu_;
  std::set<std::string> keys_;                  // GUARDED_BY(mu_)
  std::set<std::string> forbidden_;             // GUARDED_BY(mu_)
  std::vector<Json> invoices_;                  // GUARDED_BY(mu_)
  std::map<std::string, Json> customers_;       // GUARDED_BY(mu_)
  std::deque<PeerResponse> scripted_;           // GUARDED_BY(mu_)
  std::function<void()> on_request_;            // GUARDED_BY(mu_)
  // Last, so that it stops (and joins its handlers) before the rest goes.
  std::unique_ptr<HttpPeer> http_;
};

}  // namespace tamsolix::peers
