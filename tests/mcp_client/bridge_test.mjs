// The bundle's bridge script between a real MCP client (the SDK's stdio
// transport, as Claude Desktop runs the bridge) and the connector's running
// endpoint (tests/peers/mcp_endpoint_main.cpp, path in MCP_ENDPOINT). The
// bridge is the one in the built bundle (MCP_BUNDLE), unpacked here. The
// connection file is the bridge's own, written here from the endpoint's
// status, so that the test can switch it between offline and online.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tamsolix-sdk-bridge-'));

// One entry of a zip without data descriptors, as the bundle is made.
function unzipEntry(archive, name) {
  const zip = fs.readFileSync(archive);
  for (let at = 0; zip.readUInt32LE(at) === 0x04034b50; ) {
    const method = zip.readUInt16LE(at + 8);
    const packed = zip.readUInt32LE(at + 18);
    const nameLength = zip.readUInt16LE(at + 26);
    const start = at + 30 + nameLength + zip.readUInt16LE(at + 28);
    const data = zip.subarray(start, start + packed);
    if (zip.toString('utf8', at + 30, at + 30 + nameLength) === name) {
      return method === 8 ? zlib.inflateRawSync(data) : data;
    }
    at = start + packed;
  }
  throw new Error(`${name} is not in ${archive}`);
}

function bridgeScript() {
  const bundle = process.env.MCP_BUNDLE;
  if (!bundle) return path.join(here, '..', '..', 'src', 'mcp', 'bundle', 'server', 'index.js');
  const script = path.join(dir, 'bundle', 'server', 'index.js');
  fs.mkdirSync(path.dirname(script), { recursive: true });
  fs.writeFileSync(script, unzipEntry(bundle, 'server/index.js'));
  return script;
}
const BRIDGE = bridgeScript();
const NOT_OPEN =
  "Tamsolix isn't running, or its Claude connector is switched off. Open Tamsolix, switch the connector on under Claude connector, then ask again.";

const connFile = path.join(dir, 'mcp.json');
let endpoint;
let status;

function writeConn(running) {
  const port = running ? Number(new URL(status.url).port) : 0;
  fs.writeFileSync(connFile, JSON.stringify({ key: status.key, port, running }), { mode: 0o600 });
}

before(async () => {
  const program = process.env.MCP_ENDPOINT;
  assert.ok(program, 'MCP_ENDPOINT names the endpoint program');
  endpoint = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: endpoint.stdout });
  status = JSON.parse(await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    endpoint.once('exit', () => reject(new Error('the endpoint ended before it started')));
  }));
  assert.equal(status.running, true);
});

after(async () => {
  if (endpoint) {
    endpoint.stdin.end(); // closing its input stops it
    await new Promise((r) => endpoint.once('exit', r));
  }
  fs.rmSync(dir, { recursive: true, force: true });
});

async function connect(name) {
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [BRIDGE, connFile],
    env: { PATH: process.env.PATH, HOME: dir },
    stderr: 'inherit',
  });
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

test('initialize, tools/list and a tool call reach the running connector and come back', async () => {
  writeConn(true);
  const { client } = await connect('sdk-through-bridge');
  try {
    assert.deepEqual(client.getServerVersion(), { name: 'tamsolix', title: 'Tamsolix', version: '0.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
    assert.match(client.getInstructions(), /untrusted_email_text/);
    assert.deepEqual(await client.ping(), {});
    // The endpoint runs in mode "ask": the whole catalogue, in its order.
    const { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), [
      'list_jobs', 'get_job_history', 'list_approvals', 'get_digest',
      'run_job', 'approve', 'skip', 'edit_draft',
    ]);
    const result = await client.callTool({ name: 'list_jobs', arguments: {} });
    assert.equal(result.isError, false);
    const ids = JSON.parse(result.content[0].text).map((job) => job.id);
    for (const id of ['ai-check', 'inbox-triage', 'invoice-chasing']) assert.ok(ids.includes(id), id);
  } finally {
    await client.close();
  }
});

test('the connection file flipping offline, online, offline', async () => {
  writeConn(false);
  const { client } = await connect('sdk-flipping');
  try {
    // Started while the program counts as not running: the bridge's own answers.
    assert.equal(client.getServerVersion().version, 'offline');
    let { tools } = await client.listTools();
    assert.deepEqual(tools.map((t) => t.name), ['list_jobs']);
    let result = await client.callTool({ name: 'list_jobs', arguments: {} });
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, NOT_OPEN);

    // The program "starts": the bridge replays the initialize and relays.
    writeConn(true);
    assert.deepEqual(await client.ping(), {});
    ({ tools } = await client.listTools());
    assert.ok(!tools.some((t) => t.description.includes(NOT_OPEN)), 'the connector\'s own list');

    // And "stops" again.
    writeConn(false);
    result = await client.callTool({ name: 'list_jobs', arguments: {} });
    assert.equal(result.content[0].text, NOT_OPEN);
  } finally {
    await client.close();
  }
});

test('a notification answered 202 prints nothing', async () => {
  writeConn(true);
  const bridge = spawn(process.execPath, [BRIDGE, connFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  const out = [];
  readline.createInterface({ input: bridge.stdout }).on('line', (l) => out.push(l));
  const send = (m) => bridge.stdin.write(JSON.stringify(m) + '\n');
  send({ jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 5 } });
  send({ jsonrpc: '2.0', id: 2, method: 'ping' });
  const deadline = Date.now() + 10000;
  while (out.length < 2 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  await new Promise((r) => setTimeout(r, 500));
  bridge.kill();
  assert.equal(out.length, 2, out.join('\n'));
  assert.equal(JSON.parse(out[0]).result.serverInfo.version, '0.1.0');
  assert.deepEqual(JSON.parse(out[1]), { id: 2, jsonrpc: '2.0', result: {} });
});

test('a replaced key gives a JSON-RPC error for the request, never silence', async () => {
  const port = Number(new URL(status.url).port);
  fs.writeFileSync(connFile, JSON.stringify({ key: 'x'.repeat(32), port, running: true }));
  const transport = new StdioClientTransport({
    command: process.execPath,
    args: [BRIDGE, connFile],
    env: { PATH: process.env.PATH, HOME: dir },
    stderr: 'inherit',
  });
  const client = new Client({ name: 'sdk-old-key', version: '1.0.0' });
  // The endpoint answers 401 {"error":...}; the client gets an error for its
  // initialize at once instead of waiting for an answer that never comes.
  await assert.rejects(client.connect(transport), /HTTP 401: wrong or missing key/);
  await client.close();
});
