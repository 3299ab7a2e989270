#include "ai/address.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>

namespace tamsolix::ai {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

}  // namespace

std::optional<AddressParts> parse_address(std::string_view address) {
  // curl's own parser: the host it reports is the host it would connect to,
  // also for tricks such as "http://127.0.0.1@elsewhere.example/".
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return std::nullopt;
  std::string text(address);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  std::string s = lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return AddressParts{std::move(s), std::move(*host)};
}

bool is_this_computer_host(std::string_view host) {
  if (lower(std::string(host)) == "localhost") return true;
  std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') {
    std::string inner = h.substr(1, h.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, inner.c_str(), &v6) == 1) {
      return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
    }
  }
  return false;
}

bool is_this_computer(std::string_view address) {
  auto parts = parse_address(address);
  return parts && is_this_computer_host(parts->host);
}

bool may_carry_key(std::string_view address) {
  auto parts = parse_address(address);
  if (!parts) return false;
  return parts->scheme == "https" || is_this_computer_host(parts->host);
}

}  // namespace tamsolix::ai
