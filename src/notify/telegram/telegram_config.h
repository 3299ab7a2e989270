#pragma once

// The bot's settings: the config_json of the newest connection of kind
// "telegram" (never the token, which lives in the keychain under the
// connection's entry).
//
// Several writers change the record: the poll loop (offset, chat, pairing
// tries, the edit waiting for its text) and the commands (a new pairing code,
// a new bot). Each change is a read, change and write of the stored record
// inside one hold of the database lock (update_telegram_config), so a writer
// never undoes what another stored in between.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/data_state.h"
#include "util/json.h"
#include "util/result.h"
#include "util/timestamp.h"

namespace tamsolix::notify::telegram {

struct TelegramConfig {
  std::string bot_name;                       // "botName"
  std::optional<std::int64_t> chat_id;        // "chatId": the paired chat
  std::int64_t offset = 0;                    // "offset": the next update getUpdates asks for
  std::optional<std::string> pairing_code;    // "pairingCode": six digits
  std::optional<std::string> pairing_until;   // "pairingUntil": RFC 3339, UTC
  std::optional<std::int64_t> pending_edit;   // "pendingEdit": item whose new text comes next
  std::uint32_t pairing_misses = 0;           // "pairingMisses"
  std::optional<std::string> pairing_notice;  // "pairingNotice": shown in the window
  std::optional<std::string> api_base;        // "apiBase": null is the public Bot API

  bool operator==(const TelegramConfig&) const = default;
};

// All nine keys, in order, absent values as null; compact JSON text.
std::string write_telegram_config(const TelegramConfig& config);
// Missing keys take their defaults and unknown keys are ignored; a text that
// does not read as such an object (not JSON, a wrong type, a key given twice)
// gives the default record. Never fails.
TelegramConfig read_telegram_config(std::string_view text);

struct TelegramSettings {
  TelegramConfig config;
  std::int64_t connection_id = 0;
  std::string token;
};

// The newest "telegram" connection with its token; none when no bot is set
// up; a store or keychain failure, or a missing token, as its text.
Result<std::optional<TelegramSettings>> read_telegram_settings(store::DataState& data);

// Stores the whole record. An id without a row changes nothing.
Result<void> save_telegram_config(store::DataState& data, std::int64_t connection_id,
                                  const TelegramConfig& config);

// Reads the stored record of the connection, lets `change` change it and
// stores it, all under one hold of the database lock (so `change` must not
// block). The stored result; none when the row is gone (nothing changes).
//
// With `bot_token`, only while that connection still holds this bot's token:
// connection ids are used again after a disconnect, so the same id can be
// another bot, whose offset and pairing the old bot's must not touch. A
// connection that holds another token answers none, as one that is gone.
// The token is read from the keychain before the lock is taken (the keychain
// may stall); the change is made only if the row is still the one that held
// it then, not one made again under the same id meanwhile.
Result<std::optional<TelegramConfig>> update_telegram_config(
    store::DataState& data, std::int64_t connection_id,
    const std::function<void(TelegramConfig&)>& change,
    const std::optional<std::string>& bot_token = std::nullopt);

// Whether the pairing code can still pair: pairingUntil reads as an RFC 3339
// date-time (any offset) strictly after `now`.
bool pairing_open(const TelegramConfig& config,
                  std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

using util::format_rfc3339_utc;
using util::parse_rfc3339;

}  // namespace tamsolix::notify::telegram
