// The App's states and the UpdateCard.
import assert from 'node:assert/strict';
import { open, calls, text, core } from './harness.mjs';

const info = (version) => ({ version, current: '0.1.0', url: 'https://example.org/download/linux-deb' });

export const cases = {
  async 'setup done: the main page with the core line and the footer'() {
    const page = await open({ core_info: core, wizard_done: { value: true }, update_status: { value: null } });
    await page.locator('main.shell h1').waitFor();
    assert.equal(await text(page, 'h1'), 'Tamsolix');
    assert.equal(await text(page, 'p.lead'), 'Your AI coworkers, on your own computer.');
    assert.equal(await text(page, 'main.shell > p.meta'), 'Core 0.1.0 running. Data folder: /home/owner/.local/share/com.ostrelvane.tamsolix');
    assert.equal(await text(page, 'main.shell > p.meta code'), '/home/owner/.local/share/com.ostrelvane.tamsolix');
    assert.match(await text(page, 'p.hint'), /^Closing this window keeps Tamsolix running in the tray\. Quit from the tray menu\. Run setup again$/);
    assert.equal(await page.locator('.card.update').count(), 0);
    assert.deepEqual(await calls(page, 'core_info'), [{ cmd: 'core_info', args: {} }]);
    assert.deepEqual(await calls(page, 'wizard_done'), [{ cmd: 'wizard_done', args: {} }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'setup not done: the asks place and the wizard, no core line, no footer'() {
    const page = await open({ core_info: core, wizard_done: { value: false }, wizard_set_done: { value: null }, update_status: { value: null } });
    await page.locator('.shell-top').waitFor({ state: 'attached' });
    assert.equal(await page.locator('p.hint').count(), 0);
    assert.equal(await page.locator('text=Core 0.1.0 running').count(), 0);
    await page.getByRole('button', { name: 'Skip setup' }).click();
    await page.locator('p.hint').waitFor();
    assert.deepEqual(await calls(page, 'wizard_set_done'), [{ cmd: 'wizard_set_done', args: { done: true } }]);
    // The first core_info answer, asked once for the page's life.
    assert.match(await text(page, 'main.shell > p.meta'), /^Core 0\.1\.0 running/);
    assert.equal((await calls(page, 'core_info')).length, 1);
    await page.close();
  },

  // Until the first answer nothing is known: a loading line, never a page
  // that looks hung or a section that says it is empty.
  async 'before the first answer: "Loading…", never blank, never the empty state'() {
    const table = [
      { held: 'wizard_done', where: 'main.shell[aria-busy=true]', empty: null },
      { held: 'approvals_list', heading: /^Waiting for your OK/, empty: 'Nothing is waiting.' },
      { held: 'jobs_list', heading: 'Jobs', empty: null },
    ];
    for (const t of table) {
      const page = await open({
        core_info: core, wizard_done: { value: true }, update_status: { value: null },
        approvals_list: { value: [] }, jobs_list: { value: [] }, mcp_asks: { value: [] },
      }, { held: [t.held] });
      const where = t.heading
        ? page.locator('section.card', { has: page.getByRole('heading', { name: t.heading, exact: true }) })
        : page.locator(t.where);
      await where.getByText('Loading…', { exact: true }).waitFor();
      if (t.empty) assert.equal(await where.getByText(t.empty).count(), 0, t.held);
      // The call goes out from an effect after the first paint: once it has, it is let through.
      await page.waitForFunction((c) => window.__held?.[c]?.length > 0, t.held);
      await page.evaluate((c) => window.__held[c].splice(0).forEach((go) => go()), t.held);
      await where.getByText('Loading…', { exact: true }).waitFor({ state: 'detached' });
      if (t.empty) await where.getByText(t.empty).waitFor();
      await page.close();
    }
  },

  // At 200% zoom the page is about 500 px wide: long paths, addresses and
  // links break inside their cards instead of pushing the page sideways.
  async 'nothing scrolls sideways at 500 px'() {
    const dir = '/home/ownerwitharatherlongname/.local/share/com.ostrelvane.tamsolix';
    const link = 'https://billing.example.org/invoices/2026/INV000123456789/pay?token=0123456789abcdef0123456789abcdef';
    const page = await open({
      core_info: { value: { version: '0.1.0', dataDir: dir } }, wizard_done: { value: true }, update_status: { value: null },
      data_status: { value: { dbPath: `${dir}/tamsolix.db`, schemaVersion: 7, connections: 2, keychain: { ok: true, message: null }, startupError: null } },
      approvals_list: { value: [{
        id: 1, jobId: 'invoice-chasing', runId: 1, kind: 'email', toAddr: 'accountspayable.department@customercompanyexample.org',
        subject: 'Invoice INV-000123456789', body: `Hello,\nplease pay here: ${link}`, status: 'pending',
        createdAt: new Date().toISOString(), decidedAt: null, decidedVia: null, dryRun: false, error: null,
      }] },
      jobs_list: { value: [] }, mcp_asks: { value: [] },
    });
    await page.setViewportSize({ width: 500, height: 800 });
    await page.getByText(`${dir}/tamsolix.db`).waitFor();
    await page.getByText(link, { exact: false }).waitFor();
    const wide = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(wide <= 500, `the page is ${wide} px wide`);
    await page.close();
  },

  async 'failures: wizard_done failing counts as done, core_info failing is shown'() {
    const page = await open({ core_info: { error: 'boom: no core' }, wizard_done: { error: 'database is locked' }, update_status: { error: 'x' } });
    await page.locator('p.hint').waitFor();
    assert.equal(await text(page, 'main.shell > p.error'), 'The core did not answer: boom: no core');
    assert.equal(await page.locator('.card.update').count(), 0);
    await page.close();
  },

  async 'run setup again: the wizard after success, nothing on failure'() {
    const page = await open({ core_info: core, wizard_done: { value: true }, wizard_set_done: { error: 'disk full' }, update_status: { value: null } });
    await page.getByRole('button', { name: 'Run setup again' }).click();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'wizard_set_done'));
    await page.waitForTimeout(200);
    assert.equal(await page.locator('p.hint').count(), 1);
    await page.evaluate(() => (window.__answers.wizard_set_done = { value: null }));
    await page.getByRole('button', { name: 'Run setup again' }).click();
    await page.getByRole('button', { name: 'Skip setup' }).waitFor();
    assert.equal(await text(page, '.wizard-steps li.now'), 'Welcome');
    assert.equal(await page.locator('p.hint').count(), 0);
    const set = await calls(page, 'wizard_set_done');
    assert.deepEqual(set.at(-1), { cmd: 'wizard_set_done', args: { done: false } });
    // The update card left the page and unsubscribed (once its listening,
    // which may still be on its way, has been answered).
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'shell:event.unlisten' && c.args.event === 'update-available'));
    const un = (await calls(page, 'shell:event.unlisten')).filter((c) => c.args.event !== 'mcp-ask');
    assert.equal(un.length, 1);
    assert.equal(un[0].args.event, 'update-available');
    assert.equal(typeof un[0].args.eventId, 'number');
    await page.close();
  },

  async 'update card: from update_status, replaced by events, download errors shown'() {
    const page = await open({ core_info: core, wizard_done: { value: true }, update_status: { value: info('0.2.0') }, update_open: { error: 'No newer version is known.' } });
    const card = page.locator('section.card.update');
    await card.waitFor();
    assert.equal(await card.locator('p').first().innerText(),
      'Tamsolix 0.2.0 is out. You have 0.1.0. Download it and install it over this one: your jobs, settings and keys stay.');
    assert.equal(await card.locator('b').innerText(), 'Tamsolix 0.2.0 is out.');
    const listen = (await calls(page, 'shell:event.listen')).filter((c) => c.args.event !== 'mcp-ask');
    assert.equal(listen.length, 1);
    assert.deepEqual(listen[0].args.target, { kind: 'Any' });
    assert.equal(listen[0].args.event, 'update-available');

    await page.evaluate(() => window.__emit('update-available', { version: '0.3.0', current: '0.1.1', url: 'https://example.org/x' }));
    await card.getByRole('button', { name: 'Download 0.3.0' }).waitFor();
    assert.match(await card.locator('p').first().innerText(), /^Tamsolix 0\.3\.0 is out\. You have 0\.1\.1\./);

    await card.getByRole('button', { name: 'Download 0.3.0' }).click();
    await card.getByRole('alert').waitFor();
    assert.equal(await card.getByRole('alert').innerText(), 'No newer version is known.');
    assert.deepEqual(await calls(page, 'update_open'), [{ cmd: 'update_open', args: {} }]);
    await page.close();
  },

  async 'update card: hidden until an event arrives'() {
    const page = await open({ core_info: core, wizard_done: { value: true }, update_status: { value: null } });
    await page.locator('p.hint').waitFor();
    await page.waitForFunction(() => window.__listeners.some((l) => l.event === 'update-available'));
    assert.equal(await page.locator('.card.update').count(), 0);
    await page.evaluate(() => window.__emit('update-available', { version: '1.0.0', current: '0.1.0', url: 'https://example.org/d' }));
    await page.locator('.card.update').waitFor();
    // The card sits between the lead and the core line.
    const order = await page.evaluate(() => [...document.querySelector('main.shell').children].map((e) => e.className || e.tagName));
    assert.deepEqual(order.slice(0, 4), ['H1', 'lead', 'card update', 'meta']);
    await page.close();
  },
};

