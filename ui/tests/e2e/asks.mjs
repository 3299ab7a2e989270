// An assistant asks, through the connector, to send a waiting reply; the ask
// reaches the page (mcp-ask and the asks card), the owner presses Allow, and
// the assistant's tool call ends with the item sent. The harness then checks
// that the test sender got it exactly once.
import { call, check, scenario, section, shows, step } from './host_page.mjs';

scenario(async (page, d) => {
  step('the connector may ask for changes');
  const connector = section(page, 'Claude connector');
  await connector.getByLabel(/^Assistants may/).selectOption('ask');
  await connector.locator('.ok', { hasText: /^Running on this computer, port \d+\.$/ }).waitFor({ timeout: 15000 });
  const status = (await call(page, 'mcp_status')).value;
  check(status.mode === 'ask' && status.running, `the connector runs in ask mode, got ${JSON.stringify(status)}`);
  check(!(await connector.innerText()).includes(status.key), 'the key stays hidden');

  // The assistant's side: JSON-RPC over HTTP with the bearer key.
  const rpc = (body, session) =>
    fetch(status.url, {
      method: 'POST',
      headers: {
        Authorization: `Bearer ${status.key}`,
        'Content-Type': 'application/json',
        Accept: 'application/json, text/event-stream',
        ...(session ? { 'mcp-session-id': session } : {}),
      },
      body: JSON.stringify(body),
    });
  const init = await rpc({
    jsonrpc: '2.0',
    id: 1,
    method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'Claude Code', version: '1.0' } },
  });
  const session = init.headers.get('mcp-session-id');
  check(init.ok && session, `a session, got ${init.status}`);
  await rpc({ jsonrpc: '2.0', method: 'notifications/initialized' }, session);

  step('the assistant asks to send the reply');
  const approving = rpc(
    { jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'approve', arguments: { id: d.itemId } } },
    session,
  ).then((r) => r.json());
  const ask = page.locator('.card.ask', { has: page.getByRole('heading', { name: 'Claude Code asks' }) });
  await ask.waitFor({ timeout: 15000 });
  await shows(ask, `Send to ${d.to}`);
  await shows(ask, 'Unanswered after 10 minutes counts as Don\'t allow.');

  step('Allow');
  await ask.getByRole('button', { name: 'Allow', exact: true }).click();
  const answer = await approving;
  check(answer.result && answer.result.isError !== true, `the tool call succeeds, got ${JSON.stringify(answer)}`);
  await ask.waitFor({ state: 'detached', timeout: 10000 });
  // The item's place keeps a line while the pointer rests at the asks.
  await page.mouse.move(2, 2);
  await shows(section(page, 'Waiting for your OK'), 'Nothing is waiting.', 15000);
  await shows(connector, 'Connected since Tamsolix started: Claude Code.', 15000);
});
