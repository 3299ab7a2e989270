// The connector section: modes, set-up texts, the key, the bundle, the 5 s status read.
import assert from 'node:assert/strict';
import { open, calls, core, runUntil, resumeClock } from './harness.mjs';

const KEY = '0123456789abcdef0123456789abcdef';
const off = (o = {}) => ({
  mode: 'off', running: false, port: 0, url: '', key: KEY, clients: [], claudeCode: '', httpConfig: '', error: null, ...o,
});
const running = (o = {}) => {
  const key = o.key ?? KEY;
  const port = o.port ?? 47616;
  const url = `http://127.0.0.1:${port}/mcp`;
  return {
    mode: 'read', running: true, port, url, key, clients: [],
    claudeCode: `claude mcp add --transport http tamsolix ${url} --header "Authorization: Bearer ${key}"`,
    httpConfig: `{\n  "mcpServers": {\n    "tamsolix": {\n      "headers": {\n        "Authorization": "Bearer ${key}"\n      },\n      "url": "${url}"\n    }\n  }\n}`,
    error: null, ...o,
  };
};

async function connectorPage(status, more = {}, options = {}) {
  const page = await open({
    core_info: core, wizard_done: { value: true }, update_status: { value: null }, mcp_status: status, ...more,
  }, options);
  // On a paused clock the page goes only as far as the case runs it.
  if (options.clock === 'paused') await runUntil(page, () => document.querySelector('p.hint') !== null);
  else await page.locator('p.hint').waitFor();
  const section = page.locator('section.card', { has: page.getByRole('heading', { name: 'Claude connector' }) });
  return { page, section };
}

const setStatus = (page, s) => page.evaluate((v) => (window.__answers.mcp_status = { value: v }), s);
const count = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).length, cmd);

export const cases = {
  async 'nothing until a first status; switched off: heading, note and the list only'() {
    const { page, section } = await connectorPage({ error: 'state not registered' }, {}, { clock: true });
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'mcp_status'));
    await page.clock.runFor(200);
    assert.equal(await section.count(), 0);
    assert.equal(await page.getByText('state not registered').count(), 0);

    await setStatus(page, off());
    await page.clock.runFor(5000);
    await section.waitFor();
    const select = section.getByLabel('Assistants may');
    assert.equal(await select.inputValue(), 'off');
    assert.deepEqual(await select.locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent])), [
      ['off', 'Nothing: switched off'],
      ['read', 'Read: jobs, history, waiting items'],
      ['ask', 'Read, and ask to change (run, approve, skip, edit)'],
    ]);
    assert.equal(await section.locator('label.field.inline').count(), 1);
    assert.equal(await section.locator('p.meta').innerText(),
      'Let your own Claude (Claude Desktop, Claude Code or another assistant that speaks MCP) see your jobs and what waits for you, and, if you allow it, act on them. It runs on this computer only. Every change waits for you to press Allow here.');
    assert.equal(await section.locator('h3').count(), 0);
    assert.equal(await section.locator('.ok, code').count(), 0);
    // The first read's failure stays until the next action clears it.
    assert.deepEqual(await section.getByRole('alert').allInnerTexts(), ['state not registered']);
    assert.equal(await section.getByRole('button').count(), 0);
    await page.close();
  },

  async 'picking read: the command, then the running status with the key hidden until asked'() {
    const { page, section } = await connectorPage({ value: off() }, { mcp_configure: { value: running() } });
    await section.waitFor();
    await setStatus(page, running({ clients: ['claude-code', 'claude-code', 'Claude Desktop'] }));
    await section.getByLabel('Assistants may').selectOption('read');
    await section.locator('.row .ok').waitFor();
    assert.deepEqual((await calls(page, 'mcp_configure')).map((c) => c.args), [{ mode: 'read' }]);
    assert.equal(await section.locator('.row .ok').innerText(), 'Running on this computer, port 47616.');
    assert.deepEqual(await section.locator('h3').allInnerTexts(), ['Claude Desktop', 'Claude Code', 'Other assistants (MCP over HTTP)']);
    assert.equal(await section.getByText('Saves "Tamsolix for Claude.mcpb" to Downloads and opens it.').count(), 1);

    const html = await section.innerHTML();
    assert.equal(html.includes(KEY), false, 'the key is in the page');
    assert.equal(await section.locator('code').innerText(),
      'claude mcp add --transport http tamsolix http://127.0.0.1:47616/mcp --header "Authorization: Bearer ••••"');
    assert.equal(await section.locator('code').evaluate((c) => getComputedStyle(c).wordBreak), 'break-all');
    const address = section.getByText(/^Address /);
    assert.equal(await address.innerText(), 'Address http://127.0.0.1:47616/mcp, header Authorization: Bearer ••••');
    assert.equal(await section.locator('p.meta').last().innerText(), 'Connected since Tamsolix started: claude-code, Claude Desktop.');

    await section.getByRole('button', { name: 'Show key' }).click();
    assert.equal(await address.innerText(), `Address http://127.0.0.1:47616/mcp, header Authorization: Bearer ${KEY}`);
    assert.match(await section.locator('code').innerText(), new RegExp(`Bearer ${KEY}"$`));
    await section.getByRole('button', { name: 'Hide key' }).click();
    assert.equal((await section.innerHTML()).includes(KEY), false);
    await page.close();
  },

  async 'copy buttons copy the real key while it is hidden, and read "Copied" for 1.5 s'() {
    const { page, section } = await connectorPage({ value: running() }, {}, { clock: true });
    await section.locator('code').waitFor();
    await page.evaluate(() => {
      window.__copied = [];
      Object.defineProperty(navigator, 'clipboard', {
        configurable: true, value: { writeText: async (t) => void window.__copied.push(t) },
      });
    });
    await section.getByRole('button', { name: 'Copy command' }).click();
    await section.getByRole('button', { name: 'Copied' }).waitFor();
    await section.getByRole('button', { name: 'Copy settings' }).click();
    const copied = await page.evaluate(() => window.__copied);
    assert.deepEqual(copied, [running().claudeCode, running().httpConfig]);
    assert.equal(await section.getByRole('button', { name: 'Copied' }).count(), 2);
    await page.clock.runFor(1600);
    assert.equal(await section.getByRole('button', { name: 'Copied' }).count(), 0);
    assert.equal(await section.getByRole('button', { name: 'Copy command' }).count(), 1);
    await page.close();
  },

  async 'new key: asked first; cancelled sends nothing; confirmed shows the new key on the next status'() {
    const NEW = 'fedcba9876543210fedcba9876543210';
    const { page, section } = await connectorPage({ value: running() }, { mcp_new_key: { value: running({ key: NEW }) } });
    await section.locator('code').waitFor();
    const seen = [];
    let accept = false;
    page.on('dialog', (d) => {
      seen.push([d.type(), d.message()]);
      accept ? d.accept() : d.dismiss();
    });
    await section.getByRole('button', { name: 'Show key' }).click();
    const before = await count(page, 'mcp_status');
    await section.getByRole('button', { name: 'New key' }).click();
    await page.waitForTimeout(200);
    assert.deepEqual(seen, [['confirm', 'Make a new key? Assistants set up with the old one stop working until you set them up again.']]);
    assert.equal(await count(page, 'mcp_new_key'), 0);
    assert.equal(await count(page, 'mcp_status'), before);

    accept = true;
    await setStatus(page, running({ key: NEW }));
    await section.getByRole('button', { name: 'New key' }).click();
    await section.getByText(`Bearer ${NEW}`, { exact: false }).first().waitFor();
    assert.deepEqual((await calls(page, 'mcp_new_key')).map((c) => c.args), [{}]);
    assert.equal((await section.innerHTML()).includes(KEY), false, 'the old key stays on the page');
    await page.close();
  },

  async 'failures and notices: configure refusal, bundle saved or refused, a failing read keeps the status'() {
    const failed = 'could not listen on this computer: Address already in use';
    const { page, section } = await connectorPage({ value: off({ error: 'the connector did not start: port taken' }) }, {
      mcp_configure: { error: failed }, mcp_install_claude: { value: '/home/owner/Downloads/Tamsolix for Claude.mcpb' },
    });
    await section.waitFor();
    assert.equal(await section.locator('p.error').innerText(), 'the connector did not start: port taken');
    await setStatus(page, off({ mode: 'read' }));
    await section.getByLabel('Assistants may').selectOption('read');
    await section.getByText(failed).waitFor();
    // The refresh after it shows the stored mode, not running.
    await page.waitForFunction((el) => el.value === 'read', await section.getByLabel('Assistants may').elementHandle());
    assert.equal(await section.locator('.row .ok').count(), 0);
    assert.deepEqual(await section.locator('p.error').allInnerTexts(), [failed]);

    await setStatus(page, running());
    await page.evaluate(() => (window.__answers.mcp_configure = { value: null }));
    await section.getByLabel('Assistants may').selectOption('ask');
    await section.getByRole('button', { name: 'Add to Claude Desktop' }).waitFor();
    assert.equal(await section.locator('p.error').count(), 0);
    await section.getByRole('button', { name: 'Add to Claude Desktop' }).click();
    const notice = section.locator('p.ok[role=status]');
    await notice.waitFor();
    assert.equal(await notice.innerText(),
      'Saved /home/owner/Downloads/Tamsolix for Claude.mcpb. Claude Desktop should show its install dialog; if not, open that file.');
    assert.deepEqual((await calls(page, 'mcp_install_claude')).map((c) => c.args), [{}]);

    const refused = 'Could not save /home/owner/Downloads/Tamsolix for Claude.mcpb: Permission denied';
    await page.evaluate((r) => (window.__answers.mcp_install_claude = { error: r }), refused);
    await section.getByRole('button', { name: 'Add to Claude Desktop' }).click();
    await section.getByText(refused).waitFor();
    assert.equal(await notice.count(), 0);

    // A read that fails after a first answer: its text, and the status still shown.
    await page.evaluate(() => (window.__answers.mcp_status = { error: 'state not registered' }));
    await section.getByLabel('Assistants may').selectOption('read');
    await section.getByText('state not registered').waitFor();
    assert.equal(await section.locator('code').count(), 1);
    await page.close();
  },

  async 'the status is read every 5 s and no more once the section left the page'() {
    // Paused from the page's first line: the timer is set at the same page time on every run.
    const { page, section } = await connectorPage({ value: off() }, { wizard_set_done: { value: null } }, { clock: 'paused' });
    try {
      await runUntil(page, () => [...document.querySelectorAll('h2')].some((h) => h.textContent === 'Claude connector'));
      const reads = () => count(page, 'mcp_status');
      const first = await reads();
      await page.clock.runFor(4900);
      assert.equal(await reads(), first);
      await page.clock.runFor(200);
      assert.equal(await reads(), first + 1);
      await setStatus(page, running());
      await page.clock.runFor(5000);
      await section.locator('code').waitFor();
      assert.equal(await reads(), first + 2);

      await page.getByRole('button', { name: 'Run setup again' }).click();
      await page.clock.runFor(200);
      await section.waitFor({ state: 'detached' });
      const left = await reads();
      await page.clock.runFor(20000);
      assert.equal(await reads(), left);
    } finally {
      await resumeClock(page);
      await page.close();
    }
  },
};
