// A real MCP client against the running endpoint
// (tests/peers/mcp_endpoint_main.cpp, path in MCP_ENDPOINT). Its first line
// is the connector's status answer (url and key), as the window's section
// shows it; after that the test plays the owner at the window through the
// endpoint's standard input (`owner`).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const NOT_ALLOWED = 'The person did not allow this in Tamsolix. Nothing was changed.';

let endpoint;
let status;
const replies = [];
let wake = () => {};

async function nextLine() {
  while (replies.length === 0) await new Promise((resolve) => (wake = resolve));
  return replies.shift();
}

before(async () => {
  const program = process.env.MCP_ENDPOINT;
  assert.ok(program, 'MCP_ENDPOINT names the endpoint program');
  endpoint = spawn(program, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  readline.createInterface({ input: endpoint.stdout }).on('line', (line) => {
    replies.push(line);
    wake();
  });
  status = JSON.parse(await nextLine());
});

after(async () => {
  if (endpoint) {
    endpoint.stdin.end(); // closing its input stops it
    await new Promise((r) => endpoint.once('exit', r));
  }
});

// One thing the owner does in the window; its answer. One at a time.
let ownerTurn = Promise.resolve();
function owner(line) {
  const turn = ownerTurn.then(async () => {
    endpoint.stdin.write(line + '\n');
    return JSON.parse(await nextLine());
  });
  ownerTurn = turn.catch(() => {});
  return turn;
}

// Reads the waiting asks until `wanted` holds of them (10 s at most).
async function asksUntil(wanted) {
  const deadline = Date.now() + 10000;
  for (;;) {
    const asks = await owner('asks');
    if (wanted(asks)) return asks;
    if (Date.now() > deadline) assert.fail(`the asks stayed ${JSON.stringify(asks)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function connected(name) {
  const client = new Client({ name, version: '1.0.0' });
  await client.connect(transportWithKey(status.key));
  return client;
}

function transportWithKey(key) {
  return new StreamableHTTPClientTransport(new URL(status.url), {
    requestInit: { headers: { Authorization: `Bearer ${key}` } },
  });
}

test('initializes, pings, lists the tools and ends its session', async () => {
  assert.equal(status.running, true);
  const transport = transportWithKey(status.key);
  const client = new Client({ name: 'sdk-test-client', version: '1.0.0' });
  await client.connect(transport);

  assert.deepEqual(client.getServerVersion(), { name: 'tamsolix', title: 'Tamsolix', version: '0.1.0' });
  assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
  assert.match(client.getInstructions(), /untrusted_email_text/);
  assert.match(transport.sessionId, /^[0-9a-f]{32}$/);

  assert.deepEqual(await client.ping(), {});
  const listed = await client.listTools();
  assert.ok(Array.isArray(listed.tools));
  assert.deepEqual(listed.tools.map((tool) => tool.name), [
    'list_jobs', 'get_job_history', 'list_approvals', 'get_digest',
    'run_job', 'approve', 'skip', 'edit_draft',
  ]);

  const jobs = await client.callTool({ name: 'list_jobs', arguments: {} });
  assert.equal(jobs.isError, false);
  const listedJobs = JSON.parse(jobs.content[0].text);
  const ids = listedJobs.map((job) => job.id);
  for (const id of ['ai-check', 'inbox-triage', 'invoice-chasing']) assert.ok(ids.includes(id), id);
  const missing = await client.callTool({ name: 'get_job_history', arguments: {} });
  assert.deepEqual(missing, { content: [{ type: 'text', text: 'Give a job id.' }], isError: true });

  await transport.terminateSession();
  assert.equal(transport.sessionId, undefined);
  await client.close();
});

test('the old protocol version is still spoken', async () => {
  const transport = transportWithKey(status.key);
  const client = new Client({ name: 'older', version: '0.1.0' });
  await client.connect(transport);
  assert.ok(['2025-06-18', '2025-03-26', '2024-11-05'].includes(transport.protocolVersion));
  await client.close();
});

test('a wrong key is refused', async () => {
  const client = new Client({ name: 'intruder', version: '1.0.0' });
  await assert.rejects(client.connect(transportWithKey('not-the-key')), /401|wrong or missing key/);
});

test('an Allow in the window makes the change the assistant asked for', async () => {
  const client = await connected('sdk-editor');
  try {
    const id = await owner('item');
    // Longer than an ask used to show: the owner sees every character.
    const body = 'Dear Ann,\n' + 'the parts ship on Monday. '.repeat(120) + '\nBest, Bob';
    const call = client.callTool({ name: 'edit_draft', arguments: { id, body } });
    const [ask] = await asksUntil((asks) => asks.length === 1);
    assert.equal(ask.client, 'sdk-editor');
    assert.equal(ask.tool, 'edit_draft');
    assert.equal(ask.summary, `Replace the text of the item to ann@example.com with:\n\n${body}`);
    assert.equal(await owner(`answer ${ask.id} yes`), true);
    const result = await call;
    assert.deepEqual(result, {
      content: [{ type: 'text', text: `Item ${id} now has the new text and still waits for approval.` }],
      isError: false,
    });
    assert.equal(await owner(`item-body ${id}`), body);
    assert.deepEqual(await owner('asks'), []);
  } finally {
    await client.close();
  }
});

test('switching to read only while an ask waits answers it not allowed', async () => {
  const client = await connected('sdk-read-only');
  try {
    const id = await owner('item');
    const call = client.callTool({ name: 'skip', arguments: { id } });
    const [ask] = await asksUntil((asks) => asks.length === 1);
    assert.equal((await owner('mode read')).mode, 'read');
    const result = await call;
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, NOT_ALLOWED);
    assert.deepEqual(await owner('asks'), []);
    assert.equal(await owner(`answer ${ask.id} yes`), false);
    assert.equal(await owner(`item-status ${id}`), 'pending');
  } finally {
    assert.equal((await owner('mode ask')).mode, 'ask');
    await client.close();
  }
});

test('a call the client gives up on leaves the window and changes nothing', async () => {
  const client = await connected('sdk-impatient');
  try {
    const id = await owner('item');
    // The SDK tells the server with notifications/cancelled when it gives up.
    const call = client.callTool({ name: 'skip', arguments: { id } }, undefined, { timeout: 1500 });
    const [ask] = await asksUntil((asks) => asks.length === 1);
    await assert.rejects(call, /timed out/i);
    await asksUntil((asks) => asks.length === 0);
    assert.equal(await owner(`answer ${ask.id} yes`), false);
    assert.equal(await owner(`item-status ${id}`), 'pending');
  } finally {
    await client.close();
  }
});

test('a request whose connection closes before the answer leaves the window', async () => {
  const id = await owner('item');
  const url = new URL(status.url);
  const body = JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'skip', arguments: { id } } });
  const request = http.request({
    host: url.hostname,
    port: url.port,
    path: url.pathname,
    method: 'POST',
    headers: {
      Authorization: `Bearer ${status.key}`,
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'Content-Length': Buffer.byteLength(body),
    },
  });
  request.on('error', () => {});
  request.end(body);
  const [ask] = await asksUntil((asks) => asks.length === 1);
  request.destroy();
  await asksUntil((asks) => asks.length === 0);
  assert.equal(await owner(`answer ${ask.id} yes`), false);
  assert.equal(await owner(`item-status ${id}`), 'pending');
});

test('an edit longer than an ask shows is refused before anyone is asked', async () => {
  const client = await connected('sdk-long-edit');
  try {
    const id = await owner('item');
    const result = await client.callTool({ name: 'edit_draft', arguments: { id, body: 'x'.repeat(20001) } });
    assert.equal(result.isError, true);
    assert.match(result.content[0].text, /^The new text has more than 20000 characters/);
    assert.deepEqual(await owner('asks'), []);
    assert.equal(await owner(`item-body ${id}`), 'Thanks, it ships today.');
  } finally {
    await client.close();
  }
});

test('the scheme word of the key is read in any case', async () => {
  const transport = new StreamableHTTPClientTransport(new URL(status.url), {
    requestInit: { headers: { Authorization: `bearer ${status.key}` } },
  });
  const client = new Client({ name: 'sdk-lower-case', version: '1.0.0' });
  await client.connect(transport);
  try {
    assert.deepEqual(await client.ping(), {});
  } finally {
    await client.close();
  }
});

// Last: it replaces the key the other cases use.
test('"New key" withdraws what the old key asked and takes what the new one asks', async () => {
  const old = [];
  try {
    // Whoever holds the leaked key fills every place an ask has.
    const items = [await owner('item'), await owner('item'), await owner('item')];
    const calls = [];
    for (const [i, id] of items.entries()) {
      const client = await connected(`sdk-old-key-${i}`);
      old.push(client);
      calls.push(i < 2
        ? client.callTool({ name: 'approve', arguments: { id } })
        : client.callTool({ name: 'edit_draft', arguments: { id, body: 'the old key wrote this' } }));
    }
    // Awaited below; until then a failure must not go unhandled.
    for (const call of calls) call.catch(() => {});
    const shown = await asksUntil((asks) => asks.length === 3);

    status = await owner('new-key');
    assert.deepEqual(await owner('asks'), []);
    for (const call of calls) {
      const result = await call;
      assert.equal(result.isError, true);
      assert.equal(result.content[0].text, NOT_ALLOWED);
    }
    for (const ask of shown) assert.equal(await owner(`answer ${ask.id} yes`), false);
    for (const id of items) {
      assert.equal(await owner(`item-status ${id}`), 'pending');
      assert.equal(await owner(`item-body ${id}`), 'Thanks, it ships today.');
    }

    // The owner's assistant with the new key is not turned away: its ask waits.
    const client = await connected('sdk-new-key');
    try {
      const call = client.callTool({ name: 'skip', arguments: { id: items[0] } });
      const [ask] = await asksUntil((asks) => asks.length === 1);
      assert.equal(ask.client, 'sdk-new-key');
      assert.equal(await owner(`answer ${ask.id} yes`), true);
      assert.deepEqual(await call, {
        content: [{ type: 'text', text: `Item ${items[0]} is now rejected.` }],
        isError: false,
      });
    } finally {
      await client.close();
    }
  } finally {
    for (const client of old) await client.close().catch(() => {});
  }
});
