#pragma once

// McpState: the assistant connector's one shared state, built once by the
// setup hook and shared (by reference counting) with the connector's
// commands, its accept loop and connection tasks, the JSON-RPC layer, the
// tool calls and the exit handling. It lives as long as the process.
//
// Locks: each part below has a mutex of its own (running server, sessions,
// asks, ask callback, last start error, access key). Each is held for one
// short step, never two at once, never across a wait and never together with
// the database lock. The one exception is the start lock, which serialises
// whole starts and stops of the server (so two starts agree on one server,
// and a stop never comes between a start's server and its connection file);
// it is taken only by start_mcp_server, stop_mcp_server and the file write of
// mcp_new_key, before any other.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mcp/ask_channel.h"
#include "util/json.h"

namespace tamsolix::store {
class DataState;
}
namespace tamsolix::approvals {
class ApprovalsState;
}
namespace tamsolix::jobs {
class SchedulerState;
}

namespace tamsolix::mcp {

// The sending end of a server's shutdown signal. Firing it (or dropping it)
// ends the accept loop, closes the listening socket and ends the connections
// it accepted: idle ones at once, answering ones after their response.
class ShutdownSignal {
 public:
  virtual ~ShutdownSignal() = default;
  virtual void fire() = 0;
  // Ends, in the same way, only the connections that passed a key since
  // replaced; the server goes on.
  virtual void end_replaced_key_connections() = 0;
};

// A server started by start_mcp_server and not yet stopped.
struct RunningServer {
  std::unique_ptr<ShutdownSignal> shutdown;
  std::uint16_t port = 0;  // never 0
};

// The tool call that asks: its session and message id (so that the client
// can cancel it), whether the connection of its request is gone, and the
// generation of the key its request passed (a new key withdraws the asks of
// the old one).
struct AskOrigin {
  std::string session_id;
  Json request_id;                   // null when the message had none
  std::function<bool()> peer_gone;   // none: the caller never goes away
  std::uint64_t key_generation = 0;  // 0: no key test (a caller inside Tamsolix)
};

// One change waiting for the person's Allow in the window.
struct McpAsk {
  std::uint64_t id = 0;
  std::string client;
  std::string tool;
  std::string summary;
  std::string at;  // local time, RFC 3339 with offset
  AskSender reply;
  std::string session_id;
  Json request_id;
  std::uint64_t key_generation = 0;  // as in AskOrigin
};

using AskCallback = std::function<void()>;

class McpState : public std::enable_shared_from_this<McpState> {
 public:
  McpState(std::filesystem::path data_dir, std::shared_ptr<store::DataState> data,
           std::shared_ptr<approvals::ApprovalsState> approvals,
           std::shared_ptr<jobs::SchedulerState> scheduler);
  McpState(const McpState&) = delete;
  McpState& operator=(const McpState&) = delete;

  const std::filesystem::path& data_dir() const { return data_dir_; }
  store::DataState& data() const { return *data_; }
  const std::shared_ptr<store::DataState>& data_handle() const { return data_; }
  // Null only in tests that build a state without them.
  const std::shared_ptr<approvals::ApprovalsState>& approvals() const { return approvals_; }
  const std::shared_ptr<jobs::SchedulerState>& scheduler() const { return scheduler_; }

  // --- running server (server lock)
  // The running port, 0 when none runs.
  std::uint16_t running_port() const;
  // Stores `server`, returning the one it replaces (if any).
  std::optional<RunningServer> replace_server(RunningServer server);
  std::optional<RunningServer> take_server();
  std::mutex& start_mutex() { return start_mu_; }
  // Ends the running server's connections that passed a key since replaced.
  // Holds the server lock (so the server cannot be stopped under it) while
  // the endpoint takes its own lock of the open connections.
  void end_replaced_key_connections();

  // --- sessions (sessions lock): session id -> client name
  // Adds a session; when 50 or more are held, all are removed first.
  void add_session(const std::string& id, std::string client_name);
  void remove_session(const std::string& id);
  void clear_sessions();
  // The client name of a session, none when the id is not held.
  std::optional<std::string> session_client(const std::string& id) const;
  // Every client name, sorted by byte value, each distinct name once.
  std::vector<std::string> client_names() const;
  std::size_t session_count() const;

  // --- asks (asks lock): ask id -> McpAsk
  // The asks map and its lock, for the asks to the person.
  std::mutex& asks_mutex() { return asks_mu_; }
  std::map<std::uint64_t, McpAsk>& asks() { return asks_; }  // GUARDED_BY(asks_mutex())
  // Takes every waiting ask out, leaving the map empty.
  std::map<std::uint64_t, McpAsk> take_all_asks();
  // Adds 1 and gives the new value: the first id is 1.
  std::uint64_t next_ask_id() { return ask_counter_.fetch_add(1) + 1; }

  // --- ask callback (on_ask lock)
  void set_on_ask(AskCallback callback);
  // A copy of the callback's handle, to call outside the lock; null when none.
  std::shared_ptr<const AskCallback> on_ask() const;

  // --- last start error of the start task (error lock)
  std::optional<std::string> start_error() const;
  void set_start_error(std::optional<std::string> text);

  // --- access key in memory (key lock). See connector_settings.h: mcp_key.
  std::mutex& key_mutex() { return key_mu_; }
  std::optional<std::string>& key_in_memory() { return key_; }    // GUARDED_BY(key_mutex())
  std::optional<std::string>& key_error() { return key_error_; }  // GUARDED_BY(key_mutex())
  // The key of a "New key" that the keychain did not answer in time, until
  // its answer settles it (settle_new_key).
  std::optional<std::string>& pending_key() { return pending_key_; }  // GUARDED_BY(key_mutex())
  // A copy of the keychain failure behind the key in force, if any.
  std::optional<std::string> key_error_copy() const;
  // Counts the keys in force, from 1: a connection remembers the generation
  // of the key it passed, and counts as keyed only while it is current. Read
  // without a lock; moved on only under the key lock, after the key in
  // memory changed (a new key, the stored key back after a late answer, a
  // key forgotten by delete everything).
  std::uint64_t key_generation() const { return key_generation_.load(); }
  void advance_key_generation() { key_generation_.fetch_add(1); }
  // While "New key" stores its key, the generation it replaces; 0 otherwise.
  // Set and cleared only by replace_mcp_key, under the key lock.
  void set_retiring_generation(std::uint64_t generation) { retiring_.store(generation); }
  // Whether the key of `generation` was replaced. 0: no key test (a caller
  // inside Tamsolix), never replaced.
  bool key_replaced(std::uint64_t generation) const {
    return generation != 0 && generation != key_generation();
  }
  // Whether what a request that passed the key of `generation` sends is
  // refused: the key was replaced, or "New key" is replacing it right now.
  bool key_withdrawn(std::uint64_t generation) const {
    return key_replaced(generation) || (generation != 0 && generation == retiring_.load());
  }

 private:
  const std::filesystem::path data_dir_;
  const std::shared_ptr<store::DataState> data_;
  const std::shared_ptr<approvals::ApprovalsState> approvals_;
  const std::shared_ptr<jobs::SchedulerState> scheduler_;

  std::mutex start_mu_;
  mutable std::mutex server_mu_;
  std::optional<RunningServer> server_;  // GUARDED_BY(server_mu_)

  mutable std::mutex sessions_mu_;
  std::map<std::string, std::string> sessions_;  // GUARDED_BY(sessions_mu_)

  std::mutex asks_mu_;
  std::map<std::uint64_t, McpAsk> asks_;  // GUARDED_BY(asks_mu_)
  std::atomic<std::uint64_t> ask_counter_{0};

  mutable std::mutex on_ask_mu_;
  std::shared_ptr<const AskCallback> on_ask_;  // GUARDED_BY(on_ask_mu_)

  mutable std::mutex error_mu_;
  std::optional<std::string> error_;  // GUARDED_BY(error_mu_)

  mutable std::mutex key_mu_;
  std::optional<std::string> key_;          // GUARDED_BY(key_mu_)
  std::optional<std::string> key_error_;    // GUARDED_BY(key_mu_)
  std::optional<std::string> pending_key_;  // GUARDED_BY(key_mu_)
  std::atomic<std::uint64_t> key_generation_{1};
  std::atomic<std::uint64_t> retiring_{0};
};

// At most this many sessions are kept; the next handshake empties the map.
inline constexpr std::size_t kMaxSessions = 50;

}  // namespace tamsolix::mcp
