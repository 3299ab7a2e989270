/*
 * Checks the ntfy server and topic, makes up a topic, and stores, tests or removes the connections
 * of kind "ntfy". Setup runs both values through the normalizers before it touches the store, then
 * adds the new row and removes the ids it listed beforehand. Nothing is kept in memory here: a
 * test push reads back what setup stored.
 */
#include "notify/ntfy_settings.h"

#include <vector>

#include "net/local_address.h"
#include "notify/ntfy.h"
#include "notify/texts.h"
#include "store/connections.h"
#include "util/random_bytes.h"
#include "util/text.h"

namespace tamsolix::notify {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_topic_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '-' || c == '_';
}

Result<std::vector<std::int64_t>> ntfy_connection_ids(store::DataState& data) {
  TRY(connections, store::load_connections(data));
  std::vector<std::int64_t> ids;
  for (const auto& c : connections) {
    if (c.kind == "ntfy") ids.push_back(c.id);
  }
  return ids;  // in id order, as load_connections gives them
}

// Stops at the first failure and leaves the ids after it stored; another disconnect lists what is
// left.
Result<void> remove_all(store::DataState& data, const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) TRY_VOID(store::remove_connection(data, id));
  return ok();
}

}  // namespace

Result<std::string> normalize_ntfy_server(std::string_view server) {
  std::string_view trimmed = util::trim_unicode_space(server);
  if (trimmed.empty()) return std::string(kPublicNtfyServer);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // Plain http only to a server on this computer (the one rule of net/); the
  // scheme test is on the text as typed, so "HTTP://" is refused.
  if (trimmed.starts_with("https://") ||
      (trimmed.starts_with("http://") && net::is_this_computer(trimmed))) {
    return std::string(trimmed);
  }
  return fail(std::string(texts::kNtfyServerRule));
}

Result<std::string> normalize_ntfy_topic(std::string_view topic) {
  std::string_view trimmed = util::trim_unicode_space(topic);
  // Counts bytes, which equal characters in an accepted topic, as the loop below refuses non-ASCII
  // bytes.
  bool fits = trimmed.size() >= 16 && trimmed.size() <= 64;
  for (char c : trimmed) fits = fits && is_topic_char(c);
  if (!fits) return fail(std::string(texts::kNtfyTopicRule));
  return std::string(trimmed);
}

Result<std::string> suggest_ntfy_topic() {
  static constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
  TRY(bytes, util::random_bytes(20));
  std::string topic = "tamsolix-";
  // One character per byte: 0 gives "a", 36 gives "a" again, and 255 gives 255 % 36 = 3, a "d".
  for (unsigned char b : bytes) topic += kAlphabet[b % kAlphabet.size()];
  return topic;
}

Result<void> ntfy_setup(store::DataState& data, std::string_view server, std::string_view topic) {
  TRY(address, normalize_ntfy_server(server));
  TRY(secret, normalize_ntfy_topic(topic));
  // Listed before the add, so the new row is not among those removed.
  TRY(older, ntfy_connection_ids(data));
  Json config = Json::object();
  config["server"] = address;
  TRY(id, store::add_connection(data, "ntfy", "ntfy", config.dump(), secret));
  static_cast<void>(id);
  // A failed removal is reported although the new connection is already stored.
  return remove_all(data, older);
}

Result<void> ntfy_test(store::DataState& data, std::stop_token stop) {
  TRY(pushed, send_ntfy_push(data, texts::kNtfyTestTitle, texts::kNtfyTestBody, stop));
  if (!pushed) return fail(std::string(texts::kNtfyNotSetUp));
  return ok();
}

Result<void> ntfy_disconnect(store::DataState& data) {
  TRY(ids, ntfy_connection_ids(data));
  return remove_all(data, ids);
}

}  // namespace tamsolix::notify
