/*
 * Splits addresses with curl's URL parser and decides from the parsed host whether they point to
 * this computer. is_this_computer and stays_on_loopback both build on parse_address, so an address
 * it refuses counts as not local in either. The first then compares names, while the second also
 * recognises loopback addresses in numeric form. The host-only functions take a bare host and do
 * not run the parser.
 */
#include "net/local_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace tamsolix::net {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies one part out of curl's handle and frees curl's own string. A part the URL lacks gives
// none, as does an error.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

std::string lower(std::string s) {
  // Taken as unsigned char because tolower is undefined for negative values other than EOF, which
  // a plain char can hold.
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
  // curl takes "http://localhost:" as the default port; a colon with no port
  // after it is a typing slip, not an address.
  if (auto scheme_end = text.find("://"); scheme_end != std::string::npos) {
    auto authority_start = scheme_end + 3;
    auto authority_end = text.find_first_of("/?#", authority_start);
    if (authority_end == std::string::npos) authority_end = text.size();
    if (authority_end > authority_start && text[authority_end - 1] == ':') return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  std::string s = lower(*scheme);
  if (s != "http" && s != "https") return std::nullopt;
  return AddressParts{std::move(s), std::move(*host)};
}

std::optional<AddressTarget> parse_target(std::string_view address) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  std::string text(address);
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto path = url_part(url.get(), CURLUPART_PATH);
  if (!path) return std::nullopt;
  // No decoding flag is passed to curl, so percent escapes stay as written.
  return AddressTarget{std::move(*path), url_part(url.get(), CURLUPART_QUERY).value_or("")};
}

bool is_this_computer_host(std::string_view host) {
  return lower(std::string(host)) == "localhost" || host == "127.0.0.1";
}

bool is_this_computer(std::string_view address) {
  auto parts = parse_address(address);
  return parts && is_this_computer_host(parts->host);
}

bool is_this_computer_host_as_typed(std::string_view host) {
  return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

bool stays_on_loopback(std::string_view address) {
  auto parts = parse_address(address);
  if (!parts) return false;
  // A trailing dot only marks a name as fully qualified, so "localhost." has to count as
  // "localhost".
  std::string host = lower(parts->host);
  while (!host.empty() && host.back() == '.') host.pop_back();
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
  std::string inner = host.substr(1, host.size() - 2);
  if (auto zone = inner.find('%'); zone != std::string::npos) inner.resize(zone);
  in6_addr v6{};
  if (inet_pton(AF_INET6, inner.c_str(), &v6) != 1) return false;
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

}  // namespace tamsolix::net
