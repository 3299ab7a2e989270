#pragma once

// What the connector keeps between runs: the settings `mcp.mode` and
// `mcp.port`, the access key (in the keychain), and the connection file
// `mcp.json` through which the bundle's bridge finds the running server.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsolix::store {
class DataState;
class Database;
}  // namespace tamsolix::store

namespace tamsolix::mcp {

class McpState;

// The setting's value; a failed query, a missing row and an empty value all
// count as absent. Takes the database lock for the one read.
std::optional<std::string> optional_setting(store::DataState& data, std::string_view key);

// "off", "read" or "ask"; any other stored value (and none) is "off".
std::string mcp_mode(store::DataState& data);

// The preferred port from the setting `mcp.port`: decimal digits after at
// most one leading "+", at most 65535, leading zeros allowed; anything else
// (and none) gives 47616. 0 lets the system choose.
std::uint16_t parse_port_setting(const std::optional<std::string>& value);
inline constexpr std::uint16_t kDefaultPort = 47616;

// 24 bytes of the system's random source as base64url without padding: 32
// characters. Fails only when the random source fails.
Result<std::string> new_mcp_key();

// The access key in force. Thread-safe; never blocks on the keychain once a
// key is known.
//
// The first call reads the keychain entry; when it holds no key, a key that
// an earlier version kept in the setting `mcp.key` is moved into the keychain
// (and the setting deleted once the keychain holds it); otherwise a new key is
// made and stored. The key found or made is kept in memory for the life of
// the process: a keychain that fails later never changes it. When the keychain
// cannot be read, no key is stored there (that could replace the owner's real
// key): the legacy setting's key, or else a key made for this process only, is
// used, and the failure shows in the status's `error` (McpState::key_error).
// A keychain that only did not answer in time, a read or a store, or whose
// keyring was locked at the read, is asked again on a task of its own until
// it answers (settle_key_read). Once delete everything gave the stored key up
// (kKeyGivenUpSetting), the first call makes a new key and stores it without
// reading the keychain, also after a restart; the mark goes once the keychain
// has that key. While delete everything runs, no key is in force and none is
// made.
// Empty when no key could be made (no random source) or delete everything
// runs: then every request is refused.
std::string mcp_key(McpState& state);

// The key in force (as mcp_key gives it) and the keychain failure behind it,
// read in one step. Read one after the other, a late keychain answer that
// puts another key in force could come between them, and the window would
// show the key just replaced without the error that went with it.
struct McpKeyState {
  std::string key;
  std::optional<std::string> error;
};
McpKeyState mcp_key_state(McpState& state);

// The key in force when known without asking the keychain (in memory, or in
// the legacy setting), without making or storing any; none otherwise.
std::optional<std::string> known_mcp_key(McpState& state);
// The same with the keychain failure behind it, the key empty when none is
// known: what the status shows of a connector that is off, which reads,
// makes and stores no key.
McpKeyState known_mcp_key_state(McpState& state);

// Makes a new key and stores it in the keychain; the key in memory follows only
// when the keychain took it (else the key in force stays and the status says
// that no new key was made). While the keychain works on it, the key being
// replaced counts as withdrawn (McpState::key_withdrawn): what its requests
// send is refused and its asks can be neither listed nor answered; a refusal
// of the keychain gives them back.
//
// A keychain that does not answer in time may still store the key later: the
// key is then given back, the old key stays withdrawn, and the status says
// that the keychain has not answered yet; settle_new_key finishes the step.
// While delete everything runs, no key is made.
std::optional<std::string> replace_mcp_key(McpState& state);

// Finishes a "New key" whose store was not answered in time: asks the
// keychain what it holds, again and again while it does not answer, then puts
// `key` in force when the keychain kept it, or else gives the old key back
// with the status saying that no new key was made. Does nothing when a later
// "New key" took over meanwhile. True when `key` came into force.
bool settle_new_key(McpState& state, const std::string& key);

// What the keychain did not answer in time: the first read of the key, or
// the store of the key in use.
enum class LateKeychain { kRead, kStore };

// Finishes a first read (or store) of the key that the keychain did not
// answer in time, while `temporary` (the key made meanwhile) is in force:
// asks again while it
// does not answer, then puts the stored key in force (after a late read
// only), or stores `temporary` when the keychain holds another key or none
// (a legacy key then leaves the data file), or
// keeps `temporary` with the keychain's failure in the status. Does nothing
// when a "New key" or delete everything took over meanwhile. True when the
// key in force changed: bring_key_into_effect follows.
bool settle_key_read(McpState& state, const std::string& temporary, LateKeychain late);

// Delete everything removed the key: the key in memory is forgotten (what a
// request of it sends from now on is refused, a pending "New key" comes to
// nothing), the given-up mark goes into the data file, and the next key in
// force is a new one (see mcp_key).
void forget_mcp_key(McpState& state);
// Records in the fresh file that delete everything left that the stored key
// was given up. REQUIRES: the caller holds the database lock of `db`.
void mark_key_given_up(store::Database& db);

// After the key in force changed: ends the connections and withdraws the asks
// of the replaced key, and rewrites the connection file with the key in force
// (under the start lock, so that a stop keeps the last word).
void bring_key_into_effect(McpState& state);
// Tests only: `hook` runs inside bring_key_into_effect after it read the
// running port and before it writes the connection file (none: nothing runs).
void set_new_key_file_hook_for_testing(std::function<void()> hook);

// Writes {"key":...,"port":...,"running":...} compactly to `mcp.json` in the
// data folder, whole or not at all: through a staged file, readable by the
// owner only from its first byte, renamed over the old one once it is on
// the disk. Failures are dropped. A file that says nothing runs carries the
// existing key, or the empty text when there is none: it never makes one.
void write_mcp_file(McpState& state, std::uint16_t port, bool running);

// The file's exact text, as write_mcp_file writes it.
std::string mcp_file_text(std::string_view key, std::uint16_t port, bool running);

}  // namespace tamsolix::mcp
