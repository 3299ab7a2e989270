#include "mcp/connector_settings.h"

#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "mcp/asks.h"
#include "mcp/mcp_state.h"
#include "mcp/texts.h"
#include "store/data_state.h"
#include "store/secret_store.h"
#include "store/settings.h"
#include "util/json.h"
#include "util/random_bytes.h"
#include "util/runtime.h"
#include "util/text.h"
#include "util/zip_writer.h"

namespace tamsolix::mcp {
namespace {

// How long to wait before asking a keychain that has not answered again.
constexpr std::chrono::seconds kKeychainRetryPause{1};

// Tests only: runs in bring_key_into_effect between reading the port and
// writing the file.
std::function<void()> g_key_file_hook;

std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// The legacy setting's key, else a new one, into memory; false when neither
// exists (no random source). REQUIRES: the key lock is held.
bool adopt_legacy_or_new_key(McpState& state, bool& legacy) {
  if (auto old = optional_setting(state.data(), texts::kLegacyKeySetting)) {
    state.key_in_memory() = std::move(*old);
    legacy = true;
    return true;
  }
  legacy = false;
  auto key = new_mcp_key();
  if (!key) {
    state.key_error() = util::format_text(texts::kNoRandom, {key.error()});
    return false;
  }
  state.key_in_memory() = std::move(*key);
  return true;
}

void read_stored_key_later(McpState& state, std::string temporary, LateKeychain late);

// The keychain has the key in use: a legacy key that it was leaves the data
// file, and from now on the keychain holds a key made after any delete
// everything. REQUIRES: the key lock is held.
void key_is_stored(McpState& state, bool legacy) {
  if (legacy) store::delete_secret_setting(state.data(), texts::kLegacyKeySetting);
  store::delete_setting(state.data(), texts::kKeyGivenUpSetting);
  state.key_error().reset();
}

// The key in memory into the keychain; a legacy key then leaves the data
// file. REQUIRES: the key lock is held.
void store_key_in_force(McpState& state, bool legacy) {
  auto stored = state.data().secrets().set_secret(texts::kKeyEntry, *state.key_in_memory());
  if (!stored && store::keychain_not_answered(stored.error())) {
    // Not refused: the keychain may save the key whenever it answers. What it
    // holds then decides (settle_key_read); the legacy key stays until then.
    state.key_error() = std::string(texts::kKeyStoreNotAnswered);
    read_stored_key_later(state, *state.key_in_memory(), LateKeychain::kStore);
    return;
  }
  if (!stored) {
    state.key_error() = util::format_text(texts::kKeyNotStored, {stored.error()});
    return;
  }
  key_is_stored(state, legacy);
}

// The keychain has no key: the legacy setting's key is moved into it (so no
// secret stays in the data file), or a new key is stored there.
// REQUIRES: the key lock is held.
void adopt_key_after_empty_keychain(McpState& state) {
  bool legacy = false;
  if (!adopt_legacy_or_new_key(state, legacy)) return;
  store_key_in_force(state, legacy);
}

// Delete everything gave up the stored key, and the keychain may still hold
// it (a removal it refused or never answered): a new key is stored over
// whatever is there, without a look. REQUIRES: the key lock is held.
void adopt_key_after_wipe(McpState& state) {
  auto key = new_mcp_key();
  if (!key) {
    state.key_error() = util::format_text(texts::kNoRandom, {key.error()});
    return;
  }
  state.key_in_memory() = std::move(*key);
  store_key_in_force(state, false);
}

// A keychain that did not answer, or whose keyring is locked, may give the
// stored key later: it is asked again until it does.
bool ask_again_later(std::string_view failure) {
  return store::keychain_not_answered(failure) || store::keychain_locked(failure);
}

// The keychain could not be read: nothing is written to it, since the owner's
// real key may well be there. REQUIRES: the key lock is held.
//
// A process killed while on such a key leaves the connection file with it and
// running true, as any kill leaves the file (nothing runs to write it). That
// does no harm until the next start: the port no longer listens, so the
// bridge's connection is refused whatever key it sends, no later process ever
// takes this key (each reads the keychain again, or makes a key of its own),
// and the next start with the connector on rewrites the file as it binds.
void adopt_key_after_failed_read(McpState& state, const std::string& failure) {
  if (store::keychain_not_answered(failure)) {
    state.key_error() = std::string(texts::kKeyNotAnswered);
  } else if (store::keychain_locked(failure)) {
    state.key_error() = std::string(texts::kKeyLocked);
  } else {
    state.key_error() = util::format_text(texts::kKeyNotRead, {failure});
  }
  bool legacy = false;
  (void)adopt_legacy_or_new_key(state, legacy);
}

// Asks the keychain for the stored key again and again while it does not
// answer or its keyring is locked; none once `wanted` (checked under the key
// lock before each try) no longer holds.
std::optional<Result<std::optional<std::string>>> stored_key_once_answered(
    McpState& state, const std::function<bool()>& wanted) {
  for (;;) {
    {
      std::lock_guard lock(state.key_mutex());
      if (!wanted()) return std::nullopt;
    }
    auto held = state.data().secrets().get_secret(texts::kKeyEntry);
    if (held || !ask_again_later(held.error())) return held;
    std::this_thread::sleep_for(kKeychainRetryPause);
  }
}

}  // namespace

std::optional<std::string> optional_setting(store::DataState& data, std::string_view key) {
  Result<std::optional<std::string>> value = std::optional<std::string>();
  {
    auto db = data.lock_db();
    value = store::get_setting(*db, key);
  }
  if (!value || !*value || (*value)->empty()) return std::nullopt;
  return std::move(**value);
}

std::string mcp_mode(store::DataState& data) {
  auto value = optional_setting(data, texts::kModeSetting);
  if (value && (*value == "off" || *value == "read" || *value == "ask")) return *value;
  return "off";
}

std::uint16_t parse_port_setting(const std::optional<std::string>& value) {
  if (!value) return kDefaultPort;
  std::string_view text = *value;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return kDefaultPort;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultPort;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return kDefaultPort;
  }
  return static_cast<std::uint16_t>(n);
}

Result<std::string> new_mcp_key() {
  TRY(bytes, util::random_bytes(24));
  return base64url(bytes);
}

namespace {

// What the key stored in the keychain may be used for.
enum class StoredKey {
  kTrusted,       // it is the key in force once read
  kGivenUp,       // delete everything gave it up: a new key goes over it
  kWipeUnderWay,  // delete everything runs: no key is in force, none is made
};

// REQUIRES: the key lock is held.
StoredKey stored_key_standing(McpState& state) {
  auto db = state.data().lock_db();
  if (db.wiping()) return StoredKey::kWipeUnderWay;
  auto mark = store::get_setting(*db, texts::kKeyGivenUpSetting);
  // A mark that cannot be read counts as set: a key made needlessly costs the
  // owner a new set-up, the given-up key back in force costs the wipe.
  if (!mark || store::is_on(*mark)) return StoredKey::kGivenUp;
  return StoredKey::kTrusted;
}

// The key in force, read or made on the first call. REQUIRES: the key lock is
// held.
std::string key_in_force(McpState& state) {
  if (state.key_in_memory()) return *state.key_in_memory();
  switch (stored_key_standing(state)) {
    case StoredKey::kWipeUnderWay:
      // Every request is refused meanwhile; a key stored now would outlive
      // the wipe, or be taken by it.
      return std::string();
    case StoredKey::kGivenUp:
      adopt_key_after_wipe(state);
      return state.key_in_memory().value_or(std::string());
    case StoredKey::kTrusted:
      break;
  }
  auto found = state.data().secrets().get_secret(texts::kKeyEntry);
  if (!found) {
    adopt_key_after_failed_read(state, found.error());
    // The keychain may answer later, or be unlocked, with the owner's key:
    // it comes back into force then, without a restart.
    if (ask_again_later(found.error()) && state.key_in_memory())
      read_stored_key_later(state, *state.key_in_memory(), LateKeychain::kRead);
  } else if (*found && !(*found)->empty()) {
    state.key_in_memory() = std::move(**found);
    state.key_error().reset();
  } else {
    adopt_key_after_empty_keychain(state);
  }
  return state.key_in_memory().value_or(std::string());
}

}  // namespace

std::string mcp_key(McpState& state) {
  std::lock_guard lock(state.key_mutex());
  return key_in_force(state);
}

McpKeyState mcp_key_state(McpState& state) {
  std::lock_guard lock(state.key_mutex());
  std::string key = key_in_force(state);
  return {std::move(key), state.key_error()};
}

namespace {

// REQUIRES: the key lock is held.
std::optional<std::string> key_known(McpState& state) {
  if (state.key_in_memory()) return *state.key_in_memory();
  return optional_setting(state.data(), texts::kLegacyKeySetting);
}

}  // namespace

std::optional<std::string> known_mcp_key(McpState& state) {
  std::lock_guard lock(state.key_mutex());
  return key_known(state);
}

McpKeyState known_mcp_key_state(McpState& state) {
  std::lock_guard lock(state.key_mutex());
  return {key_known(state).value_or(std::string()), state.key_error()};
}

namespace {

// The new key is in force. REQUIRES: the key lock is held.
void put_new_key_in_force(McpState& state, std::string key) {
  state.key_in_memory() = std::move(key);
  state.advance_key_generation();  // before the mark goes: the old key never counts again
  state.set_retiring_generation(0);
  state.key_error().reset();
  state.pending_key().reset();
  // The keychain's key now wins over any legacy one; none stays in the file.
  store::delete_secret_setting(state.data(), texts::kLegacyKeySetting);
  store::delete_setting(state.data(), texts::kKeyGivenUpSetting);
}

// No new key was made: the old key and its asks are back. REQUIRES: the key
// lock is held.
void keep_old_key(McpState& state, std::string_view why) {
  state.set_retiring_generation(0);
  std::string_view advice =
      store::keychain_locked(why) ? texts::kUnlockAndTryAgain : texts::kTryAgain;
  state.key_error() =
      util::format_text(texts::kNewKeyNotStored, {std::string(why), std::string(advice)});
  state.pending_key().reset();
}

}  // namespace

std::optional<std::string> replace_mcp_key(McpState& state) {
  auto key = new_mcp_key();
  std::lock_guard lock(state.key_mutex());
  // The key that stays in force should the keychain refuse the new one: the
  // answer then says that it still works, so it must be known. There is none
  // only while delete everything runs, when a key stored would outlive it,
  // or when no key can be made at all.
  if (key_in_force(state).empty()) return std::nullopt;
  if (!key) {
    state.key_error() = util::format_text(texts::kNoRandom, {key.error()});
    return std::nullopt;
  }
  // The keychain may take a while (or wait for the owner to unlock it).
  // Meanwhile nothing the old key sent may start and none of its asks may be
  // allowed; should the keychain refuse, the old key and its asks are back.
  state.set_retiring_generation(state.key_generation());
  auto stored = state.data().secrets().set_secret(texts::kKeyEntry, *key);
  if (stored) {
    put_new_key_in_force(state, std::move(*key));
    return std::nullopt;
  }
  if (!store::keychain_not_answered(stored.error())) {
    keep_old_key(state, stored.error());
    return std::nullopt;
  }
  // Not refused: the keychain may store the key whenever it answers again,
  // and after a restart that key would be in force. Giving the old key back
  // now could leave the owner with a key the window never showed.
  state.key_error() = std::string(texts::kNewKeyNotAnswered);
  state.pending_key() = *key;
  return std::move(*key);
}

bool settle_new_key(McpState& state, const std::string& key) {
  auto wanted = [&] { return state.pending_key() == key; };
  auto answer = stored_key_once_answered(state, wanted);
  if (!answer) return false;
  const auto& held = *answer;
  std::lock_guard lock(state.key_mutex());
  if (!wanted()) return false;
  if (held && *held && **held == key) {
    put_new_key_in_force(state, key);
    return true;
  }
  keep_old_key(state, held ? std::string(texts::kNewKeyNotKept) : held.error());
  return false;
}

bool settle_key_read(McpState& state, const std::string& temporary, LateKeychain late) {
  // A "New key" meanwhile settles the key itself, and delete everything
  // forgets it.
  auto wanted = [&] { return state.key_in_memory() == temporary && !state.pending_key(); };
  auto answer = stored_key_once_answered(state, wanted);
  if (!answer) return false;
  const auto& held = *answer;
  std::lock_guard lock(state.key_mutex());
  if (!wanted()) return false;
  if (!held) {
    state.key_error() = util::format_text(texts::kKeyNotRead, {held.error()});
    return false;
  }
  if (*held && !(*held)->empty()) {
    if (**held == temporary) {
      // A store that was late: the keychain has the key in use after all.
      key_is_stored(state, optional_setting(state.data(), texts::kLegacyKeySetting) == temporary);
      return false;
    }
    // After a late store, another key there is none the owner was shown
    // (after delete everything, it may be the key given up): the key in use
    // replaces it.
    if (late == LateKeychain::kRead) {
      state.key_in_memory() = **held;
      state.advance_key_generation();
      state.key_error().reset();
      return true;
    }
  }
  // The keychain holds none (or not the key in use after a late store): the
  // key in use is stored there, as the first read would have done, and stays
  // in force.
  store_key_in_force(state, optional_setting(state.data(), texts::kLegacyKeySetting) == temporary);
  return false;
}

void forget_mcp_key(McpState& state) {
  std::lock_guard lock(state.key_mutex());
  state.key_in_memory().reset();
  state.key_error().reset();
  state.pending_key().reset();
  state.set_retiring_generation(0);
  state.advance_key_generation();
  // Also in the file being removed: should delete everything never get as
  // far as the fresh file (the program killed while the keychain stalls),
  // the next start takes no key from the keychain or the legacy setting.
  (void)store::set_setting(state.data(), texts::kKeyGivenUpSetting, "1");
  if (optional_setting(state.data(), texts::kLegacyKeySetting))
    store::delete_secret_setting(state.data(), texts::kLegacyKeySetting);
}

void mark_key_given_up(store::Database& db) {
  (void)store::put_setting(db, texts::kKeyGivenUpSetting, "1");
}

void bring_key_into_effect(McpState& state) {
  // A new key is the owner's answer to a leaked one: whoever held the old key
  // keeps none of the connections it opened with it, and none of its asks
  // either (they would take the places of the owner's own assistant and show
  // a client name the holder chose itself). Nothing happens to the
  // connections of a key still in force.
  state.end_replaced_key_connections();
  withdraw_replaced_key_asks(state);
  {
    // Under the start lock, like a start's and a stop's write: otherwise a
    // stop (mode "off", the exit) could come between reading the port and
    // writing, and its "not running" be overwritten with the port it closed.
    std::lock_guard start(state.start_mutex());
    std::uint16_t port = state.running_port();
    if (g_key_file_hook) g_key_file_hook();
    write_mcp_file(state, port, port != 0);
  }
}

void set_new_key_file_hook_for_testing(std::function<void()> hook) {
  g_key_file_hook = std::move(hook);
}

namespace {

void read_stored_key_later(McpState& state, std::string temporary, LateKeychain late) {
  auto held = state.weak_from_this().lock();
  if (!held) return;  // no handle owns the state (some tests): no task may keep it
  util::spawn("mcp-key-read", [held, temporary = std::move(temporary), late] {
    if (settle_key_read(*held, temporary, late)) bring_key_into_effect(*held);
  });
}

}  // namespace

std::string mcp_file_text(std::string_view key, std::uint16_t port, bool running) {
  Json file = Json::object();
  file["key"] = std::string(key);
  file["port"] = port;
  file["running"] = running;
  return file.dump();
}

void write_mcp_file(McpState& state, std::uint16_t port, bool running) {
  // Saying that nothing runs needs no key, and a stop asks no keychain: it
  // runs on the window's thread as the program quits (a keychain that does not
  // answer would hold the quit), and one that never asked for the key (the
  // connector switched off, the self-test's exit) must not make one either.
  // Nothing reads the key of a connector that does not run.
  std::string key = running ? mcp_key(state) : known_mcp_key(state).value_or(std::string());
  std::error_code ignored;
  std::filesystem::create_directories(state.data_dir(), ignored);
  // Whole or not at all: the process may end in the middle of the write (the
  // exit comes while "New key" writes), and the bridge must never find the
  // file empty or cut. The staged file is the owner's only from its first
  // byte and is renamed over the old one.
  (void)util::write_staged_file(state.data_dir() / texts::kConnectionFile,
                                mcp_file_text(key, port, running));
}

}  // namespace tamsolix::mcp
