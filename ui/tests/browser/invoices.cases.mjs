// The Invoices card: Stripe, the CSV import, overdue invoices, reminder stages.
import assert from 'node:assert/strict';
import { calls } from './harness.mjs';
import { openCard, argsOf, hold, release, calledTimes } from './card.mjs';

const empty = { stripeId: null, stripeName: null, stripeError: null, csvCount: 0, csvOpen: 0, overdue: [], totals: [] };
const overdue = (i, extra = {}) => ({
  source: 'csv', number: `INV-${i}`, customer: `Customer ${i}`, email: `c${i}@example.org`, amount: '€100.00', daysOverdue: 60 - i, ...extra,
});

const openInvoices = (extra = {}, options) => openCard('Invoices', {
  invoices_overview: { value: empty },
  invoice_stages_get: { value: [3, 10, 21] },
  ...extra,
}, options);

const mapping = { number: 0, customer: 1, email: null, amount: 3, currency: null, due: 4, paid: null, defaultCurrency: 'EUR', dateOrder: 'dmy', fullList: false };
const sample = (number, extra = {}) => ({
  source: 'csv', id: number, number, customerName: 'Acme', email: 'ap@acme.test', amountMinor: 1250, currency: 'EUR', due: '2026-11-30', open: true, link: null, ...extra,
});
const preview = {
  headers: ['Number', 'Customer', '', 'Open amount', 'Due'],
  mapping,
  dateOrderUnsure: true,
  rows: 1,
  sample: [
    sample('A-1'),
    sample('A-2', { customerName: null, email: null, amountMinor: 1250, currency: 'KWD', due: null, open: false }),
    sample('A-3', { amountMinor: 1250, currency: 'JPY' }),
  ],
  problems: Array.from({ length: 20 }, (_, i) => ({ line: i + 2, reason: `'x${i}' is not an amount` })),
};
const csv = 'Number,Customer,,Open amount,Due\nA-1,Acme,,12.50,30-11-2026\n';

// A released answer settles in promise jobs and the render that follows them:
// two rounds of the page's task queue see all of it done.
// A held call is recorded only once released: wait for it in the hold.
const heldCall = (page, cmd) => page.waitForFunction((c) => (window.__held?.[c] || []).length === 1, cmd);
const settle = (page) => page.evaluate(() => new Promise((r) => setTimeout(() => setTimeout(r, 0), 0)));

export const cases = {
  async 'nothing connected: the two buttons, no overdue block, the stages from the core'() {
    const { page, card } = await openInvoices();
    await card.getByRole('button', { name: 'Connect Stripe' }).waitFor();
    assert.equal(await card.locator('p.meta').first().innerText(),
      'Invoice chasing reads your unpaid invoices from Stripe or from a file you export from your bookkeeping. It only reads: reminders go out from your own mailbox, each one after you approve it.');
    assert.deepEqual(await card.locator('.row').first().locator('button').allInnerTexts(), ['Connect Stripe', 'Import a CSV file']);
    assert.equal(await card.getByText('Overdue today').count(), 0);
    assert.equal(await card.getByRole('heading', { name: 'When to send reminders' }).count(), 1);
    const stages = card.getByLabel('days after the due date (friendly, firm, final)');
    await page.waitForFunction(() => document.querySelector('#invoice-stages').value !== '');
    assert.equal(await stages.inputValue(), '3, 10, 21');
    assert.equal(await card.locator('p.meta').last().innerText(),
      'A reminder is only drafted after the previous one was sent or skipped, so a customer never gets two at once.');
    assert.deepEqual(await argsOf(page, 'invoices_overview'), [{}]);
    assert.deepEqual(await argsOf(page, 'invoice_stages_get'), [{}]);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'overview: connected row, Stripe read error, totals, 50 of 51 rows, missing e-mail, 1 days'() {
    const list = Array.from({ length: 51 }, (_, i) => overdue(i));
    list[0] = overdue(0, { email: null, customer: 'No Mail Ltd' });
    list[1] = overdue(1, { customer: null, amount: '$5.00' });
    list[50] = overdue(50, { daysOverdue: 1 });
    const { page, card } = await openInvoices({
      invoices_overview: { value: {
        stripeId: 3, stripeName: 'Stripe (test mode)', stripeError: 'Stripe did not answer in time', csvCount: 12, csvOpen: 5,
        overdue: list, totals: [{ currency: 'EUR', amount: '€5,000.00', count: 50 }, { currency: 'USD', amount: '$5.00', count: 1 }],
      } },
      invoice_stages_get: { error: 'database is locked' },
    });
    await card.getByText('Overdue today').waitFor();
    const top = card.locator('.row').first();
    assert.equal(await top.locator('b').innerText(), 'Stripe (test mode)');
    assert.deepEqual(await top.locator('.meta').allInnerTexts(), ['connected, read-only', '12 imported, 5 unpaid']);
    assert.deepEqual(await top.locator('button').allInnerTexts(), ['Remove', 'Import a new file', 'Forget imported']);
    assert.deepEqual(await top.locator('button.link').allInnerTexts(), ['Remove', 'Forget imported']);
    assert.equal(await card.locator('p.error').innerText(), 'Stripe: Stripe did not answer in time');
    assert.equal(await card.locator('h3:has-text("Overdue today") + p.meta').innerText(), '€5,000.00 (50) · $5.00 (1)');
    const rows = card.locator('table.runs tr');
    assert.equal(await rows.count(), 50);
    assert.deepEqual(await rows.nth(0).locator('td').allInnerTexts(), ['INV-0', 'No Mail Ltd · no email address', '€100.00', '60 days']);
    assert.equal(await rows.nth(0).locator('.warn-text').innerText(), ' · no email address');
    assert.deepEqual(await rows.nth(1).locator('td').allInnerTexts(), ['INV-1', '', '$5.00', '59 days']);
    assert.equal(await rows.nth(1).locator('td.nowrap').count(), 3);
    assert.equal(await card.locator('table.runs + p.meta').innerText(), 'and 1 more.');
    assert.equal(await card.getByText('1 days', { exact: true }).count(), 0, 'the 51st entry is not in the table');
    // The stages could not be read: the field starts empty, nothing shown.
    assert.equal(await card.getByLabel('days after the due date (friendly, firm, final)').inputValue(), '');
    await page.close();

    const one = await openInvoices({ invoices_overview: { value: { ...empty, csvCount: 1, csvOpen: 1, overdue: [overdue(1, { daysOverdue: 1 })], totals: [{ currency: 'EUR', amount: '€100.00', count: 1 }] } } });
    await one.card.getByText('1 days', { exact: true }).waitFor();
    assert.equal(await one.card.locator('table.runs + p.meta').count(), 0);
    await one.page.close();

    const none = await openInvoices({ invoices_overview: { value: { ...empty, stripeId: 3, stripeName: 'Stripe' } } });
    await none.card.getByText('Nothing is overdue.').waitFor();
    assert.equal(await none.card.locator('p.ok').innerText(), 'Nothing is overdue.');
    assert.equal(await none.card.locator('table.runs').count(), 0);
    await none.page.close();
  },

  async 'overview failure: the card error line and no row of buttons'() {
    const { page, card } = await openInvoices({ invoices_overview: { error: 'no such table: invoices' } });
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'no such table: invoices');
    assert.equal(await card.getByRole('button', { name: 'Connect Stripe' }).count(), 0, 'no row before an overview arrived');
    await page.close();
  },

  async 'Stripe form: steps, key focus, busy text, refusals unchanged, the check, Done reads again'() {
    const { page, card } = await openInvoices({ 'shell:opener.open_url': { value: null } });
    await card.getByRole('button', { name: 'Connect Stripe' }).click();
    assert.equal(await card.getByRole('button', { name: 'Connect Stripe' }).isDisabled(), true);
    assert.equal(await card.getByRole('button', { name: 'Import a CSV file' }).isDisabled(), true);
    assert.equal(await card.locator('h3').first().innerText(), 'Connect Stripe (read-only)');
    assert.deepEqual(await card.locator('ol.steps li').allInnerTexts(), [
      'In Stripe, open Developers, then API keys, and press Create restricted key.',
      'Name it Tamsolix. Set Invoices to Read and Customers to Read. Leave everything else on None.',
      'Create it, copy the key (it starts with rk_live_) and paste it here.',
    ]);
    const key = card.getByLabel('Restricted key');
    assert.equal(await key.getAttribute('type'), 'password');
    assert.equal(await key.evaluate((el) => el === document.activeElement), true);
    await card.getByRole('link', { name: "Open Stripe's API keys page" }).click();
    await calledTimes(page, 'shell:opener.open_url', 1);
    assert.equal((await argsOf(page, 'shell:opener.open_url'))[0].url, 'https://dashboard.stripe.com/apikeys');

    const connect = card.getByRole('button', { name: 'Connect', exact: true });
    assert.equal(await connect.isDisabled(), true);
    await key.fill('  ');
    assert.equal(await connect.isDisabled(), true);

    const refusals = [
      'A Stripe account is already connected. Remove it first.',
      'That is a publishable key (pk_…), which cannot read invoices. Create a restricted key instead (steps above).',
      'Stripe refused the key. Check that you copied all of it and that it was not deleted.',
      'This key may not read invoices and customers. Give it Invoices: Read and Customers: Read.',
    ];
    for (const refusal of refusals) {
      await page.evaluate((e) => (window.__answers.stripe_connect = { error: e }), refusal);
      await key.fill(' rk_test_abc ');
      await connect.click();
      await card.locator('p.error', { hasText: refusal }).waitFor();
      assert.equal(await card.locator('p.error').innerText(), refusal);
      assert.equal(await key.inputValue(), ' rk_test_abc ', 'the key stays for another try');
    }
    assert.deepEqual((await argsOf(page, 'stripe_connect'))[0], { key: ' rk_test_abc ' });

    await page.evaluate(() => (window.__answers.stripe_connect = { value: { id: 3, check: { mode: 'test', restricted: false, openInvoices: 1,
      warning: 'This is a full secret key: it could change your Stripe account. Tamsolix only reads, but a restricted key with read access is safer.' } } }));
    await hold(page, 'stripe_connect');
    await connect.click();
    const busy = card.getByRole('button', { name: 'Checking…' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await card.locator('p.error').count(), 0, 'the error is cleared at the start');
    await release(page, 'stripe_connect');
    await card.locator('p.ok').waitFor();
    assert.equal(await card.locator('p.ok').innerText(), 'Stripe (test mode) is connected. 1 open invoice found.');
    assert.equal(await card.locator('p.warn').innerText(),
      'This is a full secret key: it could change your Stripe account. Tamsolix only reads, but a restricted key with read access is safer.');

    await page.evaluate(() => (window.__answers.invoices_overview = { value: { stripeId: 3, stripeName: 'Stripe (test mode)', stripeError: null, csvCount: 0, csvOpen: 0, overdue: [], totals: [] } }));
    await card.getByRole('button', { name: 'Done' }).click();
    await card.getByText('connected, read-only').waitFor();
    assert.equal(await card.getByText('Connect Stripe (read-only)').count(), 0);
    assert.equal((await calls(page, 'invoices_overview')).length, 2);
    await card.getByText('Nothing is overdue.').waitFor();
    await page.close();
  },

  async 'Stripe check of none in live mode without a warning; Cancel closes without reading again'() {
    const { page, card } = await openInvoices({ stripe_connect: { value: { id: 3, check: { mode: 'live', restricted: true, openInvoices: 0, warning: null } } } });
    await card.getByRole('button', { name: 'Connect Stripe' }).click();
    await card.getByLabel('Restricted key').fill('rk_live_x');
    await card.getByRole('button', { name: 'Connect', exact: true }).click();
    await card.locator('p.ok').waitFor();
    assert.equal(await card.locator('p.ok').innerText(), 'Stripe is connected. 0 open invoices found.');
    assert.equal(await card.locator('p.warn').count(), 0);
    await page.close();

    const second = await openInvoices();
    await second.card.getByRole('button', { name: 'Connect Stripe' }).click();
    await second.card.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await second.card.getByLabel('Restricted key').count(), 0);
    assert.equal(await second.card.getByRole('button', { name: 'Connect Stripe' }).isDisabled(), false);
    assert.equal((await calls(second.page, 'invoices_overview')).length, 1);
    await second.page.close();
  },

  async 'Remove Stripe and Forget imported: confirmations, arguments, a failure stays after the reload'() {
    const table = [
      { button: 'Remove', cmd: 'delete_connection', args: { id: 3 }, question: 'Disconnect Stripe? Tamsolix forgets the key. Nothing in Stripe changes.' },
      { button: 'Forget imported', cmd: 'invoices_csv_clear', args: {}, question: 'Forget every imported invoice? Reminders already sent stay in your Sent folder.' },
    ];
    for (const c of table) {
      const { page, card } = await openInvoices({
        invoices_overview: { value: { ...empty, stripeId: 3, stripeName: 'Stripe', csvCount: 2, csvOpen: 1 } },
        [c.cmd]: { error: 'database is locked' },
      });
      const button = card.getByRole('button', { name: c.button, exact: true });
      await button.waitFor();
      const asked = [];
      let accept = false;
      page.on('dialog', (d) => {
        asked.push(d.message());
        return accept ? d.accept() : d.dismiss();
      });
      await button.click();
      await page.waitForTimeout(100);
      assert.deepEqual(asked, [c.question], c.button);
      assert.equal((await calls(page, c.cmd)).length, 0, `${c.button}: cancelled, nothing sent`);

      accept = true;
      await button.click();
      await calledTimes(page, 'invoices_overview', 2);
      assert.deepEqual(await argsOf(page, c.cmd), [c.args], c.button);
      await page.waitForTimeout(100);
      // The overview read after the failure must not wipe the failure away.
      assert.equal(await card.locator('p.error').innerText(), 'database is locked', c.button);

      await page.evaluate((cmd) => (window.__answers[cmd] = { value: null }), c.cmd);
      await button.click();
      await calledTimes(page, 'invoices_overview', 3);
      await card.locator('p.error').waitFor({ state: 'detached' });
      await page.close();
    }
  },

  async 'CSV file over 5 MB: refused before it is read, no preview asked'() {
    const { page, card } = await openInvoices({ invoices_csv_preview: { value: preview } });
    await card.getByRole('button', { name: 'Import a CSV file' }).click();
    const chooser = card.getByLabel('CSV file');
    assert.equal(await chooser.getAttribute('accept'), '.csv,text/csv,text/plain');
    await chooser.setInputFiles({ name: 'big.csv', mimeType: 'text/csv', buffer: Buffer.alloc(5 * 1024 * 1024 + 1, 'a') });
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'That file is over 5 MB. Export only unpaid invoices and try again.');
    assert.equal((await calls(page, 'invoices_csv_preview')).length, 0);
    assert.equal(await card.getByRole('button', { name: 'Import', exact: true }).count(), 0);

    // A file of exactly 5 MB is still the core's to judge.
    await chooser.setInputFiles({ name: 'edge.csv', mimeType: 'text/csv', buffer: Buffer.alloc(5 * 1024 * 1024, 'a') });
    await calledTimes(page, 'invoices_csv_preview', 1);
    assert.equal((await argsOf(page, 'invoices_csv_preview'))[0].text.length, 5 * 1024 * 1024);
    await card.locator('p.error').waitFor({ state: 'detached' });
    await page.close();
  },

  async 'CSV preview: line count, column choices, currency field, date order, sample, problems; import arguments'() {
    const { page, card } = await openInvoices({ invoices_csv_preview: { value: preview }, invoices_csv_import: { error: 'Pick the column with the email address.' } });
    await card.getByRole('button', { name: 'Import a CSV file' }).click();
    await card.getByLabel('CSV file').setInputFiles({ name: 'open.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await card.getByText('open.csv: 1 line. Check which column is which:').waitFor();
    assert.deepEqual(await argsOf(page, 'invoices_csv_preview'), [{ text: csv }]);

    const labels = await card.locator('label.field').evaluateAll((ls) => ls.map((l) => l.firstChild.textContent));
    assert.deepEqual(labels.slice(0, 7), ['Invoice number', 'Customer email', 'Amount still owed', 'Due date',
      'Customer name (optional)', 'Currency (optional)', 'Paid (yes / no) (optional)']);
    const number = card.getByLabel('Invoice number');
    assert.deepEqual(await number.locator('option').allInnerTexts(), ['Pick a column', 'Number', 'Customer', 'Column 3', 'Open amount', 'Due']);
    assert.equal(await number.inputValue(), '0');
    assert.equal(await card.getByLabel('Customer email').inputValue(), '', 'a null column selects the first entry');
    assert.equal(await card.getByLabel('Paid (yes / no) (optional)').locator('option').first().innerText(), 'Not in this file');

    // No currency column: the currency of every invoice, upper case.
    const currency = card.getByLabel('Currency of every invoice');
    assert.equal(await currency.inputValue(), 'EUR');
    assert.equal(await currency.getAttribute('maxlength'), '3');
    await currency.fill('sek');
    assert.equal(await currency.inputValue(), 'SEK');
    await card.getByLabel('Currency (optional)').selectOption('2');
    assert.equal(await card.getByLabel('Currency of every invoice').count(), 0);
    await card.getByLabel('Currency (optional)').selectOption('');
    assert.equal(await card.getByLabel('Currency of every invoice').inputValue(), 'SEK');

    assert.equal(await card.locator('label.field span.warn-text').innerText(), ' (Tamsolix cannot tell from this file: please check)');
    const dates = card.getByLabel(/^Dates are written/);
    assert.deepEqual(await dates.locator('option').allInnerTexts(), ['day-month-year (31-12-2026)', 'month/day/year (12/31/2026)', 'year-month-day (2026-12-31)']);
    assert.equal(await dates.inputValue(), 'dmy');
    await dates.selectOption('mdy');
    const full = card.getByLabel('This file lists all my unpaid invoices: an invoice from an earlier import that is missing here has been paid.');
    assert.equal(await full.isChecked(), false);
    await full.check();
    await card.getByLabel('Customer email').selectOption('2');

    assert.equal(await card.locator('table.runs').locator('xpath=preceding-sibling::p[1]').innerText(),
      'The first invoices, as Tamsolix reads them with the columns above:');
    const rows = card.locator('table.runs tr');
    assert.deepEqual(await rows.nth(0).locator('td').allInnerTexts(), ['A-1', 'Acme ap@acme.test', 'EUR 12.50', 'due 2026-11-30', 'unpaid']);
    assert.deepEqual(await rows.nth(1).locator('td').allInnerTexts(), ['A-2', 'no email', 'KWD 1.250', 'due ?', 'paid']);
    assert.equal(await rows.nth(1).locator('.warn-text').innerText(), 'no email');
    assert.deepEqual(await rows.nth(2).locator('td').nth(2).innerText(), 'JPY 1250');

    assert.equal(await card.locator('p.warn-text').innerText(), 'Lines that cannot be read with these columns:');
    const problems = card.locator('ul.list li.meta');
    assert.equal(await problems.count(), 10);
    assert.equal(await problems.first().innerText(), "Line 2: 'x0' is not an amount");
    assert.equal(await card.locator('ul.list + p.meta').innerText(), 'and 10 more.');

    await hold(page, 'invoices_csv_import');
    await card.getByRole('button', { name: 'Import', exact: true }).click();
    const busy = card.getByRole('button', { name: 'Importing…' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    await release(page, 'invoices_csv_import');
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'Pick the column with the email address.');
    assert.deepEqual(await argsOf(page, 'invoices_csv_import'), [{
      text: csv,
      mapping: { number: 0, customer: 1, email: 2, amount: 3, currency: null, due: 4, paid: null, defaultCurrency: 'SEK', dateOrder: 'mdy', fullList: true },
    }]);
    // The preview stays for another try.
    assert.equal(await card.getByText('open.csv: 1 line. Check which column is which:').count(), 1);

    await page.evaluate(() => (window.__answers.invoices_csv_import = { value: { added: 3, updated: 1, closed: 2,
      problems: Array.from({ length: 11 }, (_, i) => ({ line: i + 5, reason: `invoice A-${i} appears twice; the first one was kept` })) } }));
    await card.getByRole('button', { name: 'Import', exact: true }).click();
    await card.locator('p.ok').waitFor();
    assert.equal(await card.locator('p.ok').innerText(), 'Imported: 3 new, 1 updated, 2 from your last file are not in this one and now count as paid.');
    assert.equal(await card.locator('p.warn-text').innerText(), 'These lines were left out:');
    assert.equal(await card.locator('ul.list li.meta').count(), 10);
    assert.equal(await card.locator('ul.list + p.meta').innerText(), 'and 1 more.');
    await page.evaluate(() => (window.__answers.invoices_overview = { value: { stripeId: null, stripeName: null, stripeError: null, csvCount: 3, csvOpen: 3, overdue: [], totals: [] } }));
    await card.getByRole('button', { name: 'Done' }).click();
    await card.getByRole('button', { name: 'Import a new file' }).waitFor();
    assert.equal(await card.getByText('3 imported, 3 unpaid').count(), 1);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'CSV preview of an older file held past a newer one: the newer file stays'() {
    const { page, card } = await openInvoices({ invoices_csv_preview: { value: { ...preview, rows: 7 } } });
    await card.getByRole('button', { name: 'Import a CSV file' }).click();
    const chooser = card.getByLabel('CSV file');
    await hold(page, 'invoices_csv_preview');
    await chooser.setInputFiles({ name: 'old.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await heldCall(page, 'invoices_csv_preview');
    await page.evaluate((p) => (window.__answers.invoices_csv_preview = { value: { ...p, rows: 2 } }), preview);
    const newer = csv + 'A-2,B,,1,1-1-2027\n';
    await chooser.setInputFiles({ name: 'new.csv', mimeType: 'text/csv', buffer: Buffer.from(newer) });
    await card.getByText('new.csv: 2 lines. Check which column is which:').waitFor();

    await page.evaluate((p) => (window.__answers.invoices_csv_preview = { value: { ...p, rows: 7 } }), preview);
    await release(page, 'invoices_csv_preview');
    await settle(page);
    assert.equal(await card.getByText('new.csv: 2 lines. Check which column is which:').count(), 1);
    assert.equal(await card.getByText('7 lines').count(), 0);
    await card.getByRole('button', { name: 'Import', exact: true }).click();
    await calledTimes(page, 'invoices_csv_import', 1);
    assert.equal((await argsOf(page, 'invoices_csv_import'))[0].text, newer);
    await page.close();
  },

  async 'CSV preview follows the edited mapping; a held older answer never replaces a newer one; currency codes left unused are named'() {
    const german = { ...preview, headers: ['Rechnungsnr.', 'Kunde', 'E-Mail', 'Offener Betrag', 'Fällig', 'Währung'], currencyColumn: 5 };
    const { page, card } = await openInvoices({ invoices_csv_preview: { value: german } });
    await card.getByRole('button', { name: 'Import a CSV file' }).click();
    await card.getByLabel('CSV file').setInputFiles({ name: 'de.csv', mimeType: 'text/csv', buffer: Buffer.from(csv) });
    await card.getByText('de.csv: 1 line. Check which column is which:').waitFor();
    assert.equal(await card.locator('label.field:has(input[type=text]) span.warn-text').innerText(),
      'The column Währung holds currency codes, but every invoice is read in EUR. Choose it as the currency column if it is right.');

    // Each change asks for the sample again, with the mapping as edited.
    await hold(page, 'invoices_csv_preview');
    await card.getByLabel('Customer email').selectOption('2');
    await heldCall(page, 'invoices_csv_preview');
    await page.evaluate((p) => (window.__answers.invoices_csv_preview = { value: { ...p, currencyColumn: null, sample: [p.sample[0]] } }), german);
    await card.getByLabel('Currency (optional)').selectOption('5');
    await calledTimes(page, 'invoices_csv_preview', 2);
    assert.deepEqual((await argsOf(page, 'invoices_csv_preview'))[1], { text: csv, mapping: { ...mapping, email: 2, currency: 5 } });
    await page.waitForFunction(() => document.querySelectorAll('table.runs tr').length === 1);
    // The older answer, held until now, comes last and is dropped.
    await page.evaluate((p) => (window.__answers.invoices_csv_preview = { value: p }), german);
    await release(page, 'invoices_csv_preview');
    await settle(page);
    assert.deepEqual((await argsOf(page, 'invoices_csv_preview'))[2], { text: csv, mapping: { ...mapping, email: 2 } });
    assert.equal(await card.locator('table.runs tr').count(), 1);
    assert.equal(await card.getByLabel('Currency (optional)').inputValue(), '5', 'the edited mapping stays');
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'CSV file that is not UTF-8: read as Windows-1252 and said so'() {
    const { page, card } = await openInvoices({ invoices_csv_preview: { value: preview } });
    await card.getByRole('button', { name: 'Import a CSV file' }).click();
    // "Müller" with ü as the single byte 0xFC.
    const bytes = Buffer.concat([Buffer.from('Number;Customer\nA-1;M'), Buffer.from([0xfc]), Buffer.from('ller\n')]);
    await card.getByLabel('CSV file').setInputFiles({ name: 'win.csv', mimeType: 'text/csv', buffer: bytes });
    await card.getByText('win.csv: 1 line. Check which column is which:').waitFor();
    assert.equal((await argsOf(page, 'invoices_csv_preview'))[0].text, 'Number;Customer\nA-1;Müller\n');
    assert.equal(await card.locator('p.warn-text').first().innerText(),
      'This file is not UTF-8 text, so Tamsolix read it as Windows-1252. Check that names and amounts below look right.');
    await page.close();
  },

  async 'CSV preview refused: the core text shown; another file starts again'() {
    const { page, card } = await openInvoices({ invoices_csv_preview: { error: 'The file has no header line.' } });
    await card.getByRole('button', { name: 'Import a CSV file' }).click();
    const chooser = card.getByLabel('CSV file');
    await chooser.setInputFiles({ name: 'blank.csv', mimeType: 'text/csv', buffer: Buffer.from('\n\n') });
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'The file has no header line.');

    await page.evaluate((p) => (window.__answers.invoices_csv_preview = { value: { ...p, rows: 2, sample: [], problems: [] } }), preview);
    await chooser.setInputFiles({ name: 'two.csv', mimeType: 'text/csv', buffer: Buffer.from(csv + 'A-2,B,,1,1-1-2027\n') });
    await card.getByText('two.csv: 2 lines. Check which column is which:').waitFor();
    assert.equal(await card.locator('p.error').count(), 0);
    assert.equal(await card.locator('table.runs').count(), 0, 'no sample table for an empty sample');
    assert.equal(await card.locator('p.warn-text').count(), 0, 'no problem list without problems');

    // A refused third file leaves nothing of the second one to import.
    await chooser.setInputFiles({ name: 'huge.csv', mimeType: 'text/csv', buffer: Buffer.alloc(6 * 1024 * 1024, 'b') });
    await card.locator('p.error').waitFor();
    assert.equal(await card.getByRole('button', { name: 'Import', exact: true }).count(), 0);
    assert.equal(await card.getByText('two.csv').count(), 0);
    await page.close();
  },

  async 'reminder stages: saved text rewritten, refusals shown with the field as typed, typing clears'() {
    const { page, card } = await openInvoices({ invoice_stages_set: { value: [5, 12, 30] } });
    const field = card.getByLabel('days after the due date (friendly, firm, final)');
    await page.waitForFunction(() => document.querySelector('#invoice-stages').value !== '');
    assert.equal(await field.getAttribute('style'), 'width: 120px;');
    await field.fill('5;12  30');
    await card.getByRole('button', { name: 'Save', exact: true }).click();
    await card.locator('.row .ok').waitFor();
    assert.equal(await card.locator('.row .ok').innerText(), 'Saved.');
    assert.equal(await field.inputValue(), '5, 12, 30');
    assert.deepEqual(await argsOf(page, 'invoice_stages_set'), [{ text: '5;12  30' }]);

    const refusals = [
      ['3, x', "'x' is not a number of days"],
      ['1,2,3,4', 'Give one to three numbers of days, like 3, 10, 21.'],
      ['0', 'Each number of days must be between 1 and 365.'],
      ['10, 3', 'Each reminder must come later than the one before, like 3, 10, 21.'],
    ];
    for (const [typed, refusal] of refusals) {
      await page.evaluate((e) => (window.__answers.invoice_stages_set = { error: e }), refusal);
      await field.fill(typed);
      assert.equal(await card.locator('.row .ok').count(), 0, 'typing clears the message');
      await card.getByRole('button', { name: 'Save', exact: true }).click();
      await card.locator('.row .error', { hasText: refusal }).waitFor();
      assert.equal(await field.inputValue(), typed);
    }
    await field.fill('3');
    assert.equal(await card.locator('.row .error').count(), 0, 'typing clears an error too');
    await page.close();
  },
};
