#include "ai/provider.h"

#include "ai/ai_json.h"
#include "ai/ai_texts.h"
#include "net/local_address.h"
#include "store/connections.h"
#include "util/json_read.h"
#include "util/text.h"

namespace tamsolix::ai {
namespace {

// Whether a key may travel to this address: https anywhere, or plain http to
// this computer only.
bool may_carry_key(std::string_view address) {
  auto parts = net::parse_address(address);
  if (!parts) return false;
  return parts->scheme == "https" || net::is_this_computer_host(parts->host);
}

// A line break inside the address would end the request line early and
// start a header of the address's choosing.
bool has_control_character(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Addresses and keys are trimmed of Unicode white space, as every other
// area trims what the owner types or pastes (a no-break space from a web page).
std::string trimmed(std::string_view text) { return std::string(util::trim_unicode_space(text)); }

}  // namespace

Result<AiConfig> read_ai_config(std::string_view config_json) {
  TRY(value, parse_json(config_json));
  util::ObjectReader r(value, "struct AiConfig");
  if (!r) return fail(r.error());
  TRY(preset, r.required("preset", util::read_string));
  TRY(base_url, r.required("baseUrl", util::read_string));
  return AiConfig{std::move(preset), std::move(base_url)};
}

std::string write_ai_config(const AiConfig& config) {
  Json j = Json::object();
  j["preset"] = config.preset;
  j["baseUrl"] = config.base_url;
  return j.dump();
}

namespace {

// The checks and the provider short of its key: the checks ask only whether
// there is one.
Result<AiProvider> resolve_with_key_present(const AiConfig& config, bool has_key) {
  const AiPreset* preset = find_preset(config.preset);
  if (!preset)
    return fail(texts::fill(texts::kUnknownProvider, {util::quote_start(config.preset)}));

  std::string address = trimmed(config.base_url);
  if (address.empty()) address = preset->base_url;
  if (address.empty()) return fail(std::string(texts::kNoAddress));
  if (has_control_character(address)) return fail(std::string(texts::kAddressControl));

  if (preset->needs_key && !has_key) return fail(std::string(texts::kNeedsKey));
  if (has_key && !may_carry_key(address)) return fail(std::string(texts::kKeyNeedsHttps));

  // The two presets for model servers on this computer are local as the
  // preset table says; "custom" is local only when its host is this computer
  // (the parsed host, so that "http://localhost.example.com" is not).
  bool local = preset->local || (preset->id == "custom" && net::is_this_computer(address));

  while (!address.empty() && address.back() == '/') address.pop_back();

  AiProvider p;
  p.provider = std::string(preset->id);
  p.base_url = std::move(address);
  p.timeout =
      local ? std::chrono::milliseconds(kLocalTimeout) : std::chrono::milliseconds(kRemoteTimeout);
  p.wire = preset->wire;
  p.local = local;
  return p;
}

// The connection's row with its config read, when it is an "ai" connection.
Result<std::pair<store::Connection, AiConfig>> ai_connection_row(store::DataState& data,
                                                                 std::int64_t id) {
  TRY(all, store::load_connections(data));
  for (auto& c : all) {
    if (c.id != id || c.kind != "ai") continue;
    TRY(config, read_ai_config(c.config_json));
    return std::pair(std::move(c), std::move(config));
  }
  return fail(std::string(texts::kConnectionGone));
}

}  // namespace

Result<AiProvider> resolve_ai_provider(const AiConfig& config,
                                       const std::optional<std::string>& key) {
  TRY(p, resolve_with_key_present(config, key && !key->empty()));
  p.api_key = key;
  return p;
}

Result<AiProvider> load_ai_connection(store::DataState& data, std::int64_t id) {
  TRY(row, ai_connection_row(data, id));
  TRY(key, store::read_connection_secret(data, id));
  return resolve_ai_provider(row.second, key);
}

Result<void> check_ai_connection(store::DataState& data, std::int64_t id) {
  TRY(row, ai_connection_row(data, id));
  TRY(resolved, resolve_with_key_present(row.second, row.first.secret_ref.has_value()));
  static_cast<void>(resolved);
  return ok();
}

Result<std::int64_t> add_ai_connection(store::DataState& data, std::string_view preset,
                                       std::string_view name, std::string_view base_url,
                                       const std::optional<std::string>& api_key) {
  AiConfig config{std::string(preset), trimmed(base_url)};
  std::optional<std::string> key;
  if (api_key) {
    std::string typed = trimmed(*api_key);
    if (!typed.empty()) key = std::move(typed);
  }
  TRY(checked, resolve_ai_provider(config, key));
  static_cast<void>(checked);
  return store::add_connection(data, "ai", name, write_ai_config(config), key);
}

}  // namespace tamsolix::ai
