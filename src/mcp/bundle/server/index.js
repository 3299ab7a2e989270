#!/usr/bin/env node
// Tamsolix's bridge for Claude Desktop.
//
// Claude Desktop starts this script with its own Node.js runtime and speaks
// MCP with it over standard input and output, one JSON message per line. Each
// message goes on as an HTTP POST to Tamsolix's connector on 127.0.0.1, whose
// port and access key the connection file mcp.json holds. The file is read
// again for every line, so the bridge follows Tamsolix being started, stopped
// or moved to another port without a restart of its own. While Tamsolix
// cannot be reached, the bridge answers by itself, so that Claude still starts
// the connector, lists a tool and, on each tool call, says what to do.
//
// It ships inside the bundle and runs on Node 18 and later: Node's built-in
// modules only.
"use strict";

const fs = require("fs");
const http = require("http");
const os = require("os");
const path = require("path");
const readline = require("readline");

const APP_ID = "com.ostrelvane.tamsolix";
const DEFAULT_PROTOCOL = "2025-06-18";
// One minute more than Tamsolix waits for the person's Allow (600 seconds).
const TIMEOUT_MS = 660000;
const NOT_OPEN =
  "Tamsolix isn't running, or its Claude connector is switched off. " +
  "Open Tamsolix, switch the connector on under Claude connector, then ask again.";

// For the life of the process: the session id that Tamsolix handed out (never
// cleared once learnt) and the assistant's last initialize request.
let sessionId = "";
let rememberedInit = null;
// The one bridge-init relay in flight, so that lines arriving together open
// one session, not one each.
let initInFlight = null;

function candidates() {
  const arg = process.argv[2];
  if (arg) return [arg];
  const env = process.env.TAMSOLIX_MCP_FILE;
  if (env) return [env];
  const home = os.homedir();
  let base;
  if (process.platform === "win32") {
    base = process.env.APPDATA || path.join(home, "AppData", "Roaming");
  } else if (process.platform === "darwin") {
    base = path.join(home, "Library", "Application Support");
  } else {
    // Tamsolix itself ignores a relative XDG_DATA_HOME, as the XDG rules ask;
    // the bridge must look where Tamsolix writes.
    const xdg = process.env.XDG_DATA_HOME;
    base = xdg && path.isAbsolute(xdg) ? xdg : path.join(home, ".local", "share");
  }
  return [path.join(base, APP_ID, "mcp.json")];
}

// The usable connection modified last, or null when Tamsolix is not reachable.
function conn() {
  let best = null;
  for (const file of candidates()) {
    let value;
    let mtime;
    try {
      value = JSON.parse(fs.readFileSync(file, "utf8"));
      mtime = fs.statSync(file).mtimeMs;
    } catch (_) {
      continue;
    }
    if (!value || typeof value !== "object") continue;
    const { port, key, running } = value;
    if (!Number.isInteger(port) || port <= 0 || port > 65535) continue;
    if (typeof key !== "string" || key === "" || running !== true) continue;
    if (best === null || mtime > best.mtime) best = { port, key, mtime };
  }
  return best;
}

// Relays one message. Resolves with { status, value } (value undefined when
// there is nothing to relay: a 202 or an empty body), rejects on any failure.
function post(c, message) {
  return new Promise((resolve, reject) => {
    const body = Buffer.from(JSON.stringify(message), "utf8");
    const headers = {
      "Content-Type": "application/json",
      Accept: "application/json, text/event-stream",
      Authorization: "Bearer " + c.key,
      "Content-Length": body.length,
    };
    if (sessionId) headers["Mcp-Session-Id"] = sessionId;
    let req;
    try {
      // No shared agent: a kept-alive socket to a Tamsolix that has since
      // restarted would fail the next message instead of reaching the new one.
      req = http.request({ host: "127.0.0.1", port: c.port, path: "/mcp", method: "POST", headers, agent: false });
    } catch (err) {
      reject(err);
      return;
    }
    req.setTimeout(TIMEOUT_MS, () => req.destroy(new Error("Tamsolix took too long to answer")));
    req.on("error", reject);
    req.on("response", (res) => {
      const sid = res.headers["mcp-session-id"];
      if (typeof sid === "string" && sid) sessionId = sid;
      res.setEncoding("utf8");
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("error", reject);
      res.on("close", () => {
        if (!res.complete) reject(new Error("Tamsolix broke off its answer"));
      });
      res.on("end", () => {
        if (res.statusCode === 202 || text === "") {
          resolve({ status: res.statusCode, value: undefined });
          return;
        }
        try {
          resolve({ status: res.statusCode, value: JSON.parse(text) });
        } catch (_) {
          reject(new Error("Tamsolix answered " + res.statusCode));
        }
      });
    });
    req.end(body);
  });
}

function hasId(message) {
  return message !== null && typeof message === "object" && !Array.isArray(message) &&
    message.id !== undefined && message.id !== null;
}

function methodOf(message) {
  if (message === null || typeof message !== "object" || Array.isArray(message)) return undefined;
  return typeof message.method === "string" ? message.method : undefined;
}

// What the bridge answers while Tamsolix cannot be reached; null for none.
function offline(message) {
  if (!hasId(message)) return null;
  const id = message.id;
  switch (methodOf(message)) {
    case "initialize": {
      const params = message.params;
      const asked = params && typeof params === "object" ? params.protocolVersion : undefined;
      return {
        jsonrpc: "2.0",
        id,
        result: {
          protocolVersion: typeof asked === "string" ? asked : DEFAULT_PROTOCOL,
          capabilities: { tools: { listChanged: false } },
          serverInfo: { name: "tamsolix", title: "Tamsolix", version: "offline" },
        },
      };
    }
    case "ping":
      return { jsonrpc: "2.0", id, result: {} };
    case "tools/list":
      return {
        jsonrpc: "2.0",
        id,
        result: {
          tools: [
            {
              name: "list_jobs",
              description: "List Tamsolix's jobs. " + NOT_OPEN,
              inputSchema: { type: "object", properties: {} },
            },
          ],
        },
      };
    case "tools/call":
      return { jsonrpc: "2.0", id, result: { content: [{ type: "text", text: NOT_OPEN }], isError: true } };
    default:
      return { jsonrpc: "2.0", id, error: { code: -32601, message: "Method not found" } };
  }
}

function isJsonRpcAnswer(value) {
  if (Array.isArray(value)) return true;
  return value !== null && typeof value === "object" && value.jsonrpc === "2.0" &&
    ("result" in value || "error" in value);
}

// Tamsolix refuses some requests before they reach its JSON-RPC layer (for
// example 401 {"error":"wrong or missing key"} while the key is being
// replaced). Such a body is no answer the assistant can match to its request,
// which would then wait forever: each request in the message gets an error
// of its own instead.
function refusal(message, status, value) {
  const why = value && typeof value === "object" && typeof value.error === "string" ? ": " + value.error : "";
  const text = "Tamsolix could not take this request (HTTP " + status + why + "). Ask again.";
  const one = (m) => ({ jsonrpc: "2.0", id: m.id, error: { code: -32603, message: text } });
  if (Array.isArray(message)) {
    const answers = message.filter(hasId).map(one);
    return answers.length ? answers : null;
  }
  return hasId(message) ? one(message) : null;
}

function write(value) {
  if (value === null || value === undefined) return;
  process.stdout.write(JSON.stringify(value) + "\n");
}

// Opens a session for the bridge when Tamsolix was started after the
// assistant: its own initialize then got the offline answer.
function openSession(c) {
  if (!initInFlight) {
    const copy = Object.assign({}, rememberedInit, { id: "bridge-init" });
    initInFlight = post(c, copy).finally(() => {
      initInFlight = null;
    });
  }
  return initInFlight;
}

async function handleLine(line) {
  if (line.trim() === "") return;
  let message;
  try {
    message = JSON.parse(line);
  } catch (_) {
    write({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "Parse error" } });
    return;
  }
  const method = methodOf(message);
  if (method === "initialize") rememberedInit = message;
  const c = conn();
  if (c === null) {
    write(offline(message));
    return;
  }
  try {
    if (!sessionId && method !== "initialize" && rememberedInit !== null) await openSession(c);
    const answer = await post(c, message);
    if (answer.value === undefined) return;
    write(isJsonRpcAnswer(answer.value) ? answer.value : refusal(message, answer.status, answer.value));
  } catch (_) {
    write(offline(message));
  }
}

function main() {
  // Claude gone: nobody reads the answers any more.
  process.stdout.on("error", () => process.exit(0));
  const lines = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  lines.on("line", (line) => {
    handleLine(line).catch(() => {});
  });
}

if (require.main === module) main();
