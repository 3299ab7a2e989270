// The bundle's bridge script run for real under Node, against a stand-in of
// the connector's HTTP endpoint that speaks its documented answers (status,
// "mcp-session-id" header, JSON body). The real endpoint is exercised by
// bridge_test.mjs.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const test = require("node:test");
const { after } = test;

const BRIDGE = path.join(__dirname, "..", "..", "src", "mcp", "bundle", "server", "index.js");
const NOT_OPEN =
  "Tamsolix isn't running, or its Claude connector is switched off. Open Tamsolix, switch the connector on under Claude connector, then ask again.";
const KEY = "k".repeat(32);

const made = [];
function tempDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tamsolix-bridge-"));
  made.push(dir);
  return dir;
}
after(() => {
  for (const dir of made) fs.rmSync(dir, { recursive: true, force: true });
});

// The bridge as a child process; lines() hands out its output lines in order.
function startBridge({ args = [], env = {} } = {}) {
  const child = spawn(process.execPath, [BRIDGE, ...args], {
    env: { PATH: process.env.PATH, HOME: env.HOME || tempDir(), ...env },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const queue = [];
  const waiters = [];
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    if (waiters.length) waiters.shift()(line);
    else queue.push(line);
  });
  return {
    child,
    send(value) {
      child.stdin.write((typeof value === "string" ? value : JSON.stringify(value)) + "\n");
    },
    next(ms = 5000) {
      if (queue.length) return Promise.resolve(queue.shift());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no line from the bridge")), ms);
        waiters.push((line) => {
          clearTimeout(timer);
          resolve(line);
        });
      });
    },
    // Waits a little and answers whatever arrived meanwhile.
    async drain(ms = 400) {
      await new Promise((r) => setTimeout(r, ms));
      return queue.splice(0);
    },
    stop() {
      child.stdin.end();
      child.kill();
    },
  };
}

// A stand-in endpoint on 127.0.0.1, port 0. `answer(request)` gives
// { status, headers, body } for each POST; every request is kept.
async function startEndpoint(answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.setEncoding("utf8");
    req.on("data", (c) => (body += c));
    req.on("end", async () => {
      const request = { method: req.method, url: req.url, rawHeaders: req.rawHeaders, headers: req.headers, body };
      requests.push(request);
      const a = await answer(JSON.parse(body), request);
      if (a.cut) {
        // Headers and half a body, then the connection breaks.
        res.writeHead(200, { "content-type": "application/json", "content-length": "100" });
        res.write('{"jsonrpc":"2.0",');
        setTimeout(() => res.socket.destroy(), 50);
        return;
      }
      res.writeHead(a.status, { "content-type": "application/json", ...(a.headers || {}) });
      res.end(a.body === undefined ? "" : a.body);
    });
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { port: server.address().port, requests, close: () => new Promise((r) => server.close(r)) };
}

function writeConn(file, port, running, key = KEY) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify({ key, port, running }), { mode: 0o600 });
}

// Answers the way the connector does: initialize opens a session, a
// notification gets 202, everything else echoes its method.
function connectorLike(message) {
  if (message.method === "initialize") {
    return {
      status: 200,
      headers: { "mcp-session-id": "0123456789abcdef0123456789abcdef" },
      body: JSON.stringify({ id: message.id, jsonrpc: "2.0", result: { serverInfo: { version: "0.1.0" } } }),
    };
  }
  if (message.id === undefined) return { status: 202 };
  return { status: 200, body: JSON.stringify({ id: message.id, jsonrpc: "2.0", result: { echo: message.method } }) };
}

const INIT = { jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-03-26", clientInfo: { name: "claude-ai" } } };

test("offline answers, exactly as written, while no usable connection file exists", async (t) => {
  const dir = tempDir();
  const file = path.join(dir, "mcp.json");
  const cases = [
    ["no file at all", null],
    ["not JSON", "{"],
    ["running false", JSON.stringify({ key: KEY, port: 47616, running: false })],
    ["port 0", JSON.stringify({ key: KEY, port: 0, running: true })],
    ["empty key", JSON.stringify({ key: "", port: 47616, running: true })],
  ];
  for (const [name, content] of cases) {
    await t.test(name, async () => {
      fs.rmSync(file, { force: true });
      if (content !== null) fs.writeFileSync(file, content);
      const bridge = startBridge({ args: [file] });
      try {
        bridge.send(INIT);
        assert.equal(
          await bridge.next(),
          '{"jsonrpc":"2.0","id":0,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"tamsolix","title":"Tamsolix","version":"offline"}}}',
        );
        bridge.send({ jsonrpc: "2.0", id: "b", method: "initialize", params: {} });
        assert.equal(JSON.parse(await bridge.next()).result.protocolVersion, "2025-06-18");
        bridge.send({ jsonrpc: "2.0", method: "notifications/initialized" });
        bridge.send({ jsonrpc: "2.0", id: null, method: "ping" });
        bridge.send([{ jsonrpc: "2.0", id: 9, method: "ping" }]);
        bridge.send("   ");
        bridge.send({ jsonrpc: "2.0", id: 1, method: "tools/list" });
        assert.equal(
          await bridge.next(),
          JSON.stringify({
            jsonrpc: "2.0",
            id: 1,
            result: { tools: [{ name: "list_jobs", description: "List Tamsolix's jobs. " + NOT_OPEN, inputSchema: { type: "object", properties: {} } }] },
          }),
        );
        bridge.send({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "approve", arguments: { id: 3 } } });
        assert.equal(
          await bridge.next(),
          JSON.stringify({ jsonrpc: "2.0", id: 2, result: { content: [{ type: "text", text: NOT_OPEN }], isError: true } }),
        );
        bridge.send({ jsonrpc: "2.0", id: 3, method: "ping" });
        assert.equal(await bridge.next(), '{"jsonrpc":"2.0","id":3,"result":{}}');
        bridge.send({ jsonrpc: "2.0", id: 4, method: "resources/list" });
        assert.equal(await bridge.next(), '{"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}}');
        bridge.send("{not json");
        assert.equal(await bridge.next(), '{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}}');
        assert.deepEqual(await bridge.drain(), [], "notifications, id null and batches get no answer");
      } finally {
        bridge.stop();
      }
    });
  }
});

test("relays each line as a POST with the headers in order, learns the session and passes JSON-RPC bodies through", async () => {
  const endpoint = await startEndpoint((m) => {
    if (m.method === "tools/call") {
      // A tool failure the connector reports with a non-2xx status still reaches the assistant.
      return { status: 400, body: JSON.stringify({ id: m.id, jsonrpc: "2.0", error: { code: -32602, message: "Unknown tool: x" } }) };
    }
    return connectorLike(m);
  });
  const dir = tempDir();
  const file = path.join(dir, "mcp.json");
  writeConn(file, endpoint.port, true);
  const bridge = startBridge({ env: { TAMSOLIX_MCP_FILE: file } });
  try {
    bridge.send(INIT);
    assert.deepEqual(JSON.parse(await bridge.next()), { id: 0, jsonrpc: "2.0", result: { serverInfo: { version: "0.1.0" } } });
    bridge.send({ jsonrpc: "2.0", method: "notifications/initialized" });
    bridge.send({ jsonrpc: "2.0", id: 1, method: "tools/list" });
    assert.equal(await bridge.next(), '{"id":1,"jsonrpc":"2.0","result":{"echo":"tools/list"}}');
    bridge.send({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "x" } });
    assert.equal(JSON.parse(await bridge.next()).error.message, "Unknown tool: x");
    assert.deepEqual(await bridge.drain(), [], "the 202 of the notification prints nothing");

    const [first, second] = endpoint.requests;
    assert.equal(first.method, "POST");
    assert.equal(first.url, "/mcp");
    assert.equal(first.body, JSON.stringify(INIT));
    const names = (r) => r.rawHeaders.filter((_, i) => i % 2 === 0).filter((n) => !/^(host|connection)$/i.test(n));
    assert.deepEqual(names(first), ["Content-Type", "Accept", "Authorization", "Content-Length"]);
    assert.deepEqual(names(second), ["Content-Type", "Accept", "Authorization", "Content-Length", "Mcp-Session-Id"]);
    assert.equal(first.headers["content-type"], "application/json");
    assert.equal(first.headers.accept, "application/json, text/event-stream");
    assert.equal(first.headers.authorization, "Bearer " + KEY);
    assert.equal(first.headers["content-length"], String(Buffer.byteLength(first.body)));
    assert.equal(second.headers["mcp-session-id"], "0123456789abcdef0123456789abcdef");
  } finally {
    bridge.stop();
    await endpoint.close();
  }
});

test("a refusal that is not JSON-RPC becomes an error for that request; a body that is not JSON, or cut off, gives the offline answer", async () => {
  let mode = "refuse";
  const endpoint = await startEndpoint((m) => {
    if (mode === "refuse") return { status: 401, body: '{"error":"wrong or missing key"}' };
    if (mode === "cut") return { cut: true };
    return { status: 200, headers: { "content-type": "text/event-stream" }, body: "event: message\ndata: {}\n\n" };
  });
  const file = path.join(tempDir(), "mcp.json");
  writeConn(file, endpoint.port, true);
  const bridge = startBridge({ args: [file] });
  try {
    bridge.send({ jsonrpc: "2.0", id: 7, method: "tools/list" });
    assert.deepEqual(JSON.parse(await bridge.next()), {
      jsonrpc: "2.0",
      id: 7,
      error: { code: -32603, message: "Tamsolix could not take this request (HTTP 401: wrong or missing key). Ask again." },
    });
    bridge.send({ jsonrpc: "2.0", method: "notifications/initialized" });
    assert.deepEqual(await bridge.drain(), [], "a refused notification has nobody to answer");
    mode = "stream";
    bridge.send({ jsonrpc: "2.0", id: 8, method: "tools/call", params: { name: "list_jobs" } });
    assert.equal(JSON.parse(await bridge.next()).result.content[0].text, NOT_OPEN);
    mode = "cut";
    bridge.send({ jsonrpc: "2.0", id: 9, method: "tools/list" });
    assert.equal(JSON.parse(await bridge.next()).result.tools[0].description, "List Tamsolix's jobs. " + NOT_OPEN);
  } finally {
    bridge.stop();
    await endpoint.close();
  }
});

test("follows the connection file from offline to online to offline, replaying the initialize", async () => {
  const endpoint = await startEndpoint(connectorLike);
  const home = tempDir();
  const data = path.join(home, "data");
  const file = path.join(data, "com.ostrelvane.tamsolix", "mcp.json");
  writeConn(file, 0, false);
  // An empty TAMSOLIX_MCP_FILE is ignored: the data folder is used.
  const bridge = startBridge({ env: { HOME: home, XDG_DATA_HOME: data, TAMSOLIX_MCP_FILE: "" } });
  try {
    bridge.send(INIT);
    assert.equal(JSON.parse(await bridge.next()).result.serverInfo.version, "offline");
    assert.equal(endpoint.requests.length, 0);

    writeConn(file, endpoint.port, true); // Tamsolix started after the assistant
    bridge.send({ jsonrpc: "2.0", id: 1, method: "tools/list" });
    assert.equal(JSON.parse(await bridge.next()).result.echo, "tools/list");
    assert.equal(endpoint.requests.length, 2);
    assert.deepEqual(JSON.parse(endpoint.requests[0].body), { ...INIT, id: "bridge-init" });
    assert.equal(endpoint.requests[0].headers["mcp-session-id"], undefined);
    assert.equal(endpoint.requests[1].headers["mcp-session-id"], "0123456789abcdef0123456789abcdef");
    assert.deepEqual(await bridge.drain(), [], "the bridge-init answer is dropped");

    writeConn(file, 0, false); // Tamsolix stopped
    bridge.send({ jsonrpc: "2.0", id: 2, method: "tools/call", params: { name: "list_jobs" } });
    const answer = JSON.parse(await bridge.next());
    assert.equal(answer.result.isError, true);
    assert.equal(answer.result.content[0].text, NOT_OPEN);

    writeConn(file, endpoint.port, true); // started again: the learnt session id goes on
    bridge.send({ jsonrpc: "2.0", id: 3, method: "ping" });
    assert.equal(JSON.parse(await bridge.next()).result.echo, "ping");
    assert.equal(endpoint.requests.length, 3, "no second bridge-init once a session is known");
    assert.equal(endpoint.requests[2].headers["mcp-session-id"], "0123456789abcdef0123456789abcdef");
  } finally {
    bridge.stop();
    await endpoint.close();
  }
});

test("a program that cannot be reached although the file says running gives the offline answer", async () => {
  const endpoint = await startEndpoint(connectorLike);
  const port = endpoint.port;
  await endpoint.close(); // nothing listens on the port now
  const file = path.join(tempDir(), "mcp.json");
  writeConn(file, port, true);
  const bridge = startBridge({ args: [file] });
  try {
    bridge.send({ jsonrpc: "2.0", id: 1, method: "tools/list" });
    assert.equal(JSON.parse(await bridge.next()).result.tools[0].name, "list_jobs");
  } finally {
    bridge.stop();
  }
});

test("a long wait for the person holds up no later line", async () => {
  let release;
  const held = new Promise((r) => (release = r));
  const endpoint = await startEndpoint(async (m) => {
    if (m.method === "tools/call") await held;
    return connectorLike(m);
  });
  const file = path.join(tempDir(), "mcp.json");
  writeConn(file, endpoint.port, true);
  const bridge = startBridge({ args: [file] });
  try {
    bridge.send({ jsonrpc: "2.0", id: "slow", method: "tools/call", params: { name: "approve" } });
    bridge.send({ jsonrpc: "2.0", id: "quick", method: "ping" });
    assert.equal(JSON.parse(await bridge.next()).id, "quick");
    release();
    assert.equal(JSON.parse(await bridge.next()).id, "slow");
  } finally {
    bridge.stop();
    await endpoint.close();
  }
});

test("chooses the connection file: the argument, else TAMSOLIX_MCP_FILE, else the data folder", async (t) => {
  const endpoint = await startEndpoint(connectorLike);
  const home = tempDir();
  const good = path.join(home, "good.json");
  const bad = path.join(home, "bad.json");
  writeConn(good, endpoint.port, true);
  writeConn(bad, 0, false);
  writeConn(path.join(home, ".local", "share", "com.ostrelvane.tamsolix", "mcp.json"), endpoint.port, true);
  const cases = [
    ["the argument wins over the variable", [good], { TAMSOLIX_MCP_FILE: bad }, true],
    ["the variable wins over the data folder", [], { TAMSOLIX_MCP_FILE: bad }, false],
    ["an empty argument is ignored", [""], { TAMSOLIX_MCP_FILE: good }, true],
    ["a relative XDG_DATA_HOME is ignored", [], { XDG_DATA_HOME: "relative/data" }, true],
    ["XDG_DATA_HOME names the data folder", [], { XDG_DATA_HOME: path.join(home, "elsewhere") }, false],
  ];
  try {
    for (const [name, args, env, online] of cases) {
      await t.test(name, async () => {
        const bridge = startBridge({ args, env: { HOME: home, ...env } });
        try {
          bridge.send({ jsonrpc: "2.0", id: 1, method: "ping" });
          const answer = JSON.parse(await bridge.next());
          assert.deepEqual(answer.result, online ? { echo: "ping" } : {});
        } finally {
          bridge.stop();
        }
      });
    }
  } finally {
    await endpoint.close();
  }
});
