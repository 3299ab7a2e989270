#pragma once

// The life of the connector's HTTP server on 127.0.0.1.

#include <cstdint>
#include <memory>

#include "util/result.h"

namespace tamsolix::mcp {

class McpState;

// Starts the server unless one runs (then answers its port and changes
// nothing): binds 127.0.0.1 at the preferred port (`mcp.port`, else 47616),
// else at a port the system chooses; stores the bound port back in `mcp.port`,
// spawns the accept loop, clears the start error and writes the connection
// file. Starts are serialised. Fails with "could not listen on this computer:
// " and the system's text when no port can be bound; nothing has changed then.
// Runs on a worker thread (it may read the keychain).
Result<std::uint16_t> start_mcp_server(const std::shared_ptr<McpState>& state);

// Stops the server when one runs (the accept loop and its connections end
// without being waited for), removes every session, answers every waiting ask
// "not allowed", and writes the connection file with port 0 and running false
// (also when nothing ran). Never waits for a thread or the network; it waits
// only for a start under way to finish. Never fails.
void stop_mcp_server(McpState& state);

// Delete everything is removing the connector's settings and its key: as a
// stop, and the key in memory is forgotten, so that the old key is refused
// from now on and the connection file says nothing runs, without a key. The
// next key in force is a new one, also after a restart.
void end_connector_after_wipe(McpState& state);
// Has delete everything call end_connector_after_wipe as it starts, while
// `state` lives, and record in the fresh file that the stored key was given
// up (mark_key_given_up).
void register_connector_wipe_hook(const std::shared_ptr<McpState>& state);

// The running port, 0 when none runs.
std::uint16_t mcp_running_port(const McpState& state);

// The start task, spawned once at start-up: starts the server unless the mode
// is "off"; a failure is kept as the state's start error. No retry.
void mcp_autostart(const std::shared_ptr<McpState>& state);
void spawn_mcp_autostart(std::shared_ptr<McpState> state);

}  // namespace tamsolix::mcp
