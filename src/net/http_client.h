#pragma once

// The shared HTTP client on libcurl. Every request has a time limit, trusts
// only the built-in roots, reads at most its answer-size limit, and gives up
// within a second of a stop request. Requests to this computer (localhost,
// 127.0.0.0/8, ::1) never go through a proxy from the environment.
// A transport failure is worded without the request's address (a Telegram bot
// token is part of its address).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tamsolix::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overrides the client's time limit for this request when set.
  std::optional<std::chrono::milliseconds> timeout;
  // The most answer body this request reads; past it the request fails with
  // kTooLarge and the rest is never read. Well above any real answer: it only
  // stops a broken or hostile server from filling the memory.
  std::size_t max_body = kDefaultMaxBody;

  static constexpr std::size_t kDefaultMaxBody = std::size_t{16} << 20;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names in lower case
  std::string body;

  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

enum class TransportErrorKind { kTimedOut, kConnect, kTls, kStopped, kTooLarge, kOther };

struct TransportError {
  TransportErrorKind kind = TransportErrorKind::kOther;
  std::string text;  // never names the address
};

class HttpClient {
 public:
  HttpClient() = default;
  HttpClient(std::string user_agent, std::chrono::milliseconds timeout)
      : user_agent_(std::move(user_agent)), timeout_(timeout) {}

  Result<HttpResponse, TransportError> send(const HttpRequest& request,
                                            std::stop_token stop = {}) const;

  const std::string& user_agent() const { return user_agent_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::string user_agent_;  // empty: no User-Agent header
  std::chrono::milliseconds timeout_{std::chrono::seconds(30)};
};

// Settings of a client before it is built.
struct HttpClientBuilder {
  std::string user_agent;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};

  HttpClientBuilder& with_timeout(std::chrono::milliseconds t) {
    timeout = t;
    return *this;
  }
  HttpClient build() const { return HttpClient(user_agent, timeout); }
};

// The common settings of every client the AI calls build: the fixed user
// agent "Tamsolix/0.1.0", whatever version is running.
HttpClientBuilder http_client_builder(HttpClientBuilder builder = {});

inline constexpr std::string_view kUserAgent = "Tamsolix/0.1.0";

}  // namespace tamsolix::net
