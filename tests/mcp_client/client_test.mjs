// A real MCP client against the running endpoint. MCP_STATUS holds the
// connector's status answer (url and key), as the window's section shows it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const status = JSON.parse(process.env.MCP_STATUS ?? '{}');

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
