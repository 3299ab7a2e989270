// The data section: where the data lies, export, and delete with the typed word.
import assert from 'node:assert/strict';
import { open, calls, core } from './harness.mjs';
import { calledTimes, release } from './card.mjs';

const DB = '/home/owner/.local/share/com.ostrelvane.tamsolix/tamsolix.db';
const status = (o = {}) => ({
  dbPath: DB, schemaVersion: 7, connections: 2, keychain: { ok: true, message: null }, startupError: null, ...o,
});

async function dataPage(answers, options) {
  const page = await open({ core_info: core, wizard_done: { value: true }, update_status: { value: null }, ...answers }, options);
  const section = page.locator('section.card', { has: page.getByRole('heading', { name: 'Your data' }) });
  await section.waitFor();
  return { page, section };
}

const count = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).length, cmd);

export const cases = {
  async 'status: the file, the keychain sentence or its warning, the start-up banner first'() {
    const { page, section } = await dataPage({
      data_status: { value: status({ startupError: 'The data file could not be opened: disk I/O error. Tamsolix runs without saving.' }) },
    });
    await section.locator('p.meta').waitFor();
    const lines = await section.locator('> *').evaluateAll((els) => els.map((e) => `${e.tagName}.${e.className}`));
    assert.deepEqual(lines.slice(0, 4), ['H2.', 'P.error banner', 'P.meta', 'P.ok']);
    assert.equal(await section.locator('p.banner').innerText(),
      'The data file could not be opened: disk I/O error. Tamsolix runs without saving.');
    assert.equal(await section.locator('p.meta').innerText(), `Everything Tamsolix knows is in one file on this computer: ${DB}`);
    assert.equal(await section.locator('p.meta code').innerText(), DB);
    assert.equal(await section.locator('p.ok').innerText(), "Passwords and keys are kept in your computer's keychain, never in that file.");
    assert.deepEqual(await calls(page, 'data_status'), [{ cmd: 'data_status', args: {} }]);
    await page.close();

    const warned = 'The keychain did not keep a test entry. Install and unlock a keyring (GNOME Keyring or KWallet), for example: sudo apt install gnome-keyring, then log out and back in.';
    const second = await dataPage({ data_status: { value: status({ keychain: { ok: false, message: warned } }) } });
    await second.section.locator('p.warn').waitFor();
    assert.equal(await second.section.locator('p.warn').innerText(), warned);
    assert.equal(await second.section.locator('p.ok, p.banner').count(), 0);
    await second.page.close();
  },

  async 'without a status: heading and buttons, the read failure, no lines that wait for it'() {
    const { page, section } = await dataPage({ data_status: { error: 'database is locked' } });
    await section.locator('p.error:not(.banner)').waitFor();
    assert.equal(await section.locator('p.error:not(.banner)').innerText(), 'database is locked');
    assert.deepEqual(await section.getByRole('button').allInnerTexts(), ['Export my data', 'Delete everything']);
    assert.equal(await section.locator('p.meta, p.ok, p.warn').count(), 0);
    await page.close();
  },

  async 'export: the path in the notice; a failure in its line, the last path gone'() {
    const path = '/home/owner/Downloads/tamsolix-export-20260305-140700.zip';
    const { page, section } = await dataPage({ data_status: { value: status() }, export_data: { value: path } });
    await section.getByRole('button', { name: 'Export my data' }).click();
    const notice = section.getByRole('status').filter({ hasText: 'Saved to' });
    await notice.waitFor();
    assert.equal(await notice.innerText(), `Saved to ${path}`);
    assert.deepEqual(await calls(page, 'export_data'), [{ cmd: 'export_data', args: {} }]);

    await page.evaluate(() => (window.__answers.export_data = { error: 'no Downloads folder' }));
    await section.getByRole('button', { name: 'Export my data' }).click();
    await section.locator('p.error:not(.banner)').waitFor();
    assert.equal(await section.locator('p.error:not(.banner)').innerText(), 'no Downloads folder');
    assert.equal(await notice.count(), 0);
    await page.close();
  },

  // An export of a large data file takes seconds: two clicks 1.5 s apart
  // made two archives, and the window named only one of them.
  async 'export: busy until it answers, a second click makes no second export, the last path goes at once'() {
    const first = '/home/owner/Downloads/tamsolix-export-20260305-140700.zip';
    const second = '/home/owner/Downloads/tamsolix-export-20260305-140709.zip';
    // Every export waits for the case to let it answer.
    const { page, section } = await dataPage(
      { data_status: { value: status() }, export_data: { value: first } },
      { held: ['export_data'] },
    );
    const notice = section.getByRole('status');
    const button = section.getByRole('button', { name: 'Export my data' });
    await button.click();
    await calledTimes(page, 'export_data', 1);
    await release(page, 'export_data');
    await notice.filter({ hasText: first }).waitFor();

    await page.evaluate((p) => (window.__answers.export_data = { value: p }), second);
    const box = await button.boundingBox();
    // The owner clicks, and again where the button is.
    await button.click();
    await calledTimes(page, 'export_data', 2);
    await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    assert.equal(await count(page, 'export_data'), 2);
    const busy = section.getByRole('button', { name: 'Exporting…' });
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await notice.count(), 0);

    await release(page, 'export_data');
    await notice.filter({ hasText: second }).waitFor();
    assert.equal(await notice.innerText(), `Saved to ${second}`);
    assert.equal(await button.isEnabled(), true);
    assert.equal(await count(page, 'export_data'), 2);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'delete: only the exact word; a refusal keeps the box; success reads the status again'() {
    const { page, section } = await dataPage({
      data_status: { value: status({ startupError: 'The data file could not be opened.' }) },
      delete_everything: { error: 'A job is running right now. Wait until it finishes, then delete.' },
    });
    await section.locator('p.banner').waitFor();
    await section.getByRole('button', { name: 'Delete everything' }).click();
    const box = section.locator('.confirm');
    await box.waitFor();
    // The first button gives way to the one in the box.
    assert.equal(await section.getByRole('button', { name: 'Delete everything' }).count(), 1);
    assert.equal(await box.locator('p').innerText(),
      "This deletes every job, run, approval and connection, and removes Tamsolix's passwords from your keychain. It cannot be undone. Type DELETE to confirm.");
    assert.equal(await box.locator('b').innerText(), 'DELETE');
    const input = box.getByRole('textbox');
    assert.equal(await input.evaluate((el) => el === document.activeElement), true);
    const button = box.getByRole('button', { name: 'Delete everything' });
    assert.equal(await button.getAttribute('class'), 'danger');
    for (const [typed, usable] of [['', false], ['delete', false], ['DELETE ', false], [' DELETE', false], ['Delete', false], ['DELETE', true]]) {
      await input.fill(typed);
      assert.equal(await button.isEnabled(), usable, JSON.stringify(typed));
    }
    // Nothing can be sent until the word is right; Enter in the field sends nothing either.
    await input.fill('delete');
    await input.press('Enter');
    assert.equal(await count(page, 'delete_everything'), 0);

    await input.fill('DELETE');
    await button.click();
    await section.locator('p.error:not(.banner)').waitFor();
    assert.equal(await section.locator('p.error:not(.banner)').innerText(), 'A job is running right now. Wait until it finishes, then delete.');
    assert.equal(await input.inputValue(), 'DELETE');
    assert.equal(await box.count(), 1);
    assert.deepEqual((await calls(page, 'delete_everything')).map((c) => c.args), [{ confirm: 'DELETE' }]);
    assert.equal(await count(page, 'data_status'), 1);

    await page.evaluate((s) => {
      window.__answers.delete_everything = { value: { keychainLeft: ['tamsolix-conn-1 / locked', 'tamsolix-conn-2 / locked'] } };
      window.__answers.data_status = { value: s };
    }, status());
    await button.click();
    await box.waitFor({ state: 'detached' });
    await section.locator('p.banner').waitFor({ state: 'detached' });
    assert.equal(await count(page, 'data_status'), 2);
    assert.equal(await section.locator('p.error:not(.banner)').count(), 0);
    assert.equal(await section.locator('p.meta').last().innerText(),
      'Your data is deleted, but 2 saved password(s) could not be removed from your keychain. Remove these entries in your keychain manager: tamsolix-conn-1 / locked, tamsolix-conn-2 / locked.');

    // Opened again: empty; Cancel closes and empties.
    await section.getByRole('button', { name: 'Delete everything' }).click();
    assert.equal(await input.inputValue(), '');
    await input.fill('DEL');
    await box.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await box.count(), 0);
    await section.getByRole('button', { name: 'Delete everything' }).click();
    assert.equal(await input.inputValue(), '');

    await page.evaluate(() => (window.__answers.delete_everything = { value: { keychainLeft: [] } }));
    await input.fill('DELETE');
    await button.click();
    await box.waitFor({ state: 'detached' });
    assert.equal(await section.locator('p.meta').last().innerText(), 'Everything is deleted. Tamsolix is back to a fresh start.');
    await page.close();
  },
};
