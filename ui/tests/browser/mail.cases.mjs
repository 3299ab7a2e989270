// The "Your mail" card: mailboxes, tests, removal, and adding a mailbox.
import assert from 'node:assert/strict';
import { calls } from './harness.mjs';
import { argsOf, calledTimes, hold, openCard, release } from './card.mjs';

const microsoftNote =
  'Microsoft accepts only Sign in with Microsoft for these mailboxes, and this copy of Tamsolix was built without it.';

// The presets as the back end gives them (mail_presets), with Sign in with
// Microsoft available unless told otherwise.
function presets({ outlook = true } = {}) {
  const p = (id, name, imap, smtp, helpUrl, steps, signIn = null) => ({
    id, name, available: true, note: null, imap, smtp, helpUrl, steps, signIn,
  });
  return [
    p('gmail', 'Gmail', ['imap.gmail.com', 993, 'tls'], ['smtp.gmail.com', 465, 'tls'],
      'https://support.google.com/accounts/answer/185833', [
        'Turn on 2-Step Verification for your Google account (App passwords only appear after that).',
        "Open Google's App passwords page, type Tamsolix as the name and press Create.",
        "Copy the 16-letter password Google shows and paste it below. Spaces don't matter.",
      ]),
    p('icloud', 'iCloud Mail', ['imap.mail.me.com', 993, 'tls'], ['smtp.mail.me.com', 587, 'starttls'],
      'https://support.apple.com/en-us/102654', [
        'Sign in at account.apple.com and open Sign-In and Security, then App-Specific Passwords.',
        'Create one called Tamsolix and paste it below.',
      ]),
    p('fastmail', 'Fastmail', ['imap.fastmail.com', 993, 'tls'], ['smtp.fastmail.com', 465, 'tls'],
      'https://www.fastmail.help/hc/en-us/articles/360058752854', [
        'In Fastmail, open Settings, then Privacy & Security, then Manage app passwords.',
        'Create a new app password with access to Mail (IMAP/POP/SMTP) and paste it below.',
      ]),
    p('yahoo', 'Yahoo Mail', ['imap.mail.yahoo.com', 993, 'tls'], ['smtp.mail.yahoo.com', 465, 'tls'],
      'https://help.yahoo.com/kb/SLN15241.html', [
        'Open your Yahoo Account Security page and choose Generate app password.',
        'Name it Tamsolix, press Generate and paste the password below.',
      ]),
    {
      ...p('outlook', 'Outlook / Hotmail / Microsoft 365', ['outlook.office365.com', 993, 'tls'], null,
        'https://support.microsoft.com/en-us/office/pop-imap-and-smtp-settings', [
          'Outlook.com and Hotmail only: in Outlook on the web, open Settings, then Mail, then Forwarding and IMAP, and switch on "Let devices and apps use IMAP" (Microsoft has it off by default). Work and school accounts can skip this.',
          "Press Sign in with Microsoft. Your browser opens Microsoft's own sign-in page; Tamsolix never sees your password.",
          'Allow Tamsolix to read and send your mail, then come back here.',
        ], 'microsoft'),
      ...(outlook ? {} : { available: false, note: microsoftNote }),
    },
    p('other', 'Other (IMAP + SMTP)', null, null, null, [
      'Find your provider\'s IMAP and SMTP settings (search for "<provider> IMAP settings").',
      'If your provider offers app passwords, make one for Tamsolix; otherwise use your mail password.',
    ]),
  ];
}

const box = (id, email, imapHost) => ({ id, email, preset: 'other', imapHost, smtpHost: imapHost.replace('imap', 'smtp') });
const report = { inboxMessages: 3, sentFolder: null, canMove: false };
const reportLine =
  'Signed in. 3 messages in the inbox, no Sent folder found (Tamsolix will make one). This server cannot move mail, so tidying is off.';

const openMail = (answers = {}) =>
  openCard('Your mail', { mail_list: { value: [] }, mail_presets: { value: presets() }, ...answers });

const button = (scope, name) => scope.getByRole('button', { name, exact: true });

async function openForm(card, presetName) {
  await button(card, 'Add a mailbox').click();
  await button(card, presetName).click();
  await card.locator('h3').waitFor();
}

export const cases = {
  async 'no mailbox: the card text and "Add a mailbox" only'() {
    const { page, card } = await openMail();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'mail_presets'));
    assert.equal(await card.locator('p.meta').innerText(),
      'Tamsolix reads your inbox without marking anything read, and sends only what you approve. It signs in with an app password (a separate password just for Tamsolix that you can cancel at any time without changing your real one), or for Outlook with Sign in with Microsoft.');
    assert.deepEqual(await card.getByRole('button').allInnerTexts(), ['Add a mailbox']);
    assert.equal(await card.locator('p.error').count(), 0);
    assert.deepEqual(await calls(page, 'mail_list'), [{ cmd: 'mail_list', args: {} }]);
    assert.deepEqual(await calls(page, 'mail_presets'), [{ cmd: 'mail_presets', args: {} }]);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'a long address with no break in it wraps in a page 500 px wide'() {
    const email = 'ordersandinvoicesdepartment2026@examplewebshop.example.org';
    const { page, card } = await openMail({
      mail_list: { value: [box(4, email, 'imap.example-shop.org'), box(5, 'anna@example.org', 'imap.example.org')] },
    });
    await page.setViewportSize({ width: 500, height: 700 });
    await card.getByText(email).waitFor();
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 500);
    // The ordinary address stays on one line.
    const lines = (text) => card.locator('b', { hasText: text }).evaluate((b) => b.getClientRects().length);
    assert.equal(await lines('anna@example.org'), 1);
    await page.close();
  },

  async 'a failed list shows its text; a failed preset list leaves only Cancel'() {
    const { page, card } = await openMail({ mail_list: { error: 'database is locked' }, mail_presets: { error: 'nope' } });
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'database is locked');
    await button(card, 'Add a mailbox').click();
    await card.getByText('Which mail do you use?').waitFor();
    assert.deepEqual(await card.locator('.setup').getByRole('button').allInnerTexts(), ['Cancel']);
    await button(card, 'Cancel').click();
    await button(card, 'Add a mailbox').waitFor();
    await page.close();
  },

  async 'test: "Checking…" while it runs, then the report or the failure, each mailbox on its own'() {
    const { page, card } = await openMail({
      mail_list: { value: [box(4, 'owner@example.com', 'imap.example.com'), box(9, 'shop@example.org', 'mail.example.org')] },
      mail_test: { value: report },
    });
    const rows = card.locator('.row', { has: page.getByRole('button', { name: 'Test' }) });
    await rows.nth(1).waitFor();
    assert.deepEqual(await rows.nth(0).locator('b, .meta').allInnerTexts(), ['owner@example.com', 'imap.example.com']);
    // Each row's buttons name their mailbox for a screen reader; the eye sees the row.
    assert.deepEqual(await rows.nth(1).getByRole('button').evaluateAll((bs) => bs.map((b) => [b.textContent, b.getAttribute('aria-label')])),
      [['Test', 'Test shop@example.org'], ['Remove', 'Remove shop@example.org']]);

    await hold(page, 'mail_test');
    await button(rows.nth(0), 'Test owner@example.com').click();
    await rows.nth(0).getByText('Checking…').waitFor();
    assert.equal(await button(rows.nth(0), 'Test owner@example.com').isDisabled(), true);
    assert.equal(await button(rows.nth(1), 'Test shop@example.org').isDisabled(), false);
    await hold(page, 'mail_test');
    await button(rows.nth(1), 'Test shop@example.org').click();
    await rows.nth(1).getByText('Checking…').waitFor();

    await page.evaluate(() => (window.__answers.mail_test = { error: 'that connection no longer exists' }));
    await release(page, 'mail_test');
    assert.deepEqual(await argsOf(page, 'mail_test'), [{ id: 4 }, { id: 9 }]);
    await rows.nth(0).getByText('that connection no longer exists').waitFor();
    await rows.nth(1).getByText('that connection no longer exists').waitFor();
    assert.equal(await button(rows.nth(0), 'Test owner@example.com').isDisabled(), false);

    await page.evaluate((r) => (window.__answers.mail_test = { value: r }), report);
    await button(rows.nth(0), 'Test owner@example.com').click();
    await rows.nth(0).getByText(reportLine).waitFor();
    assert.equal(await rows.nth(1).locator('span.meta').last().innerText(), 'that connection no longer exists');
    await page.close();
  },

  async 'remove: asks first; cancel sends nothing; a failure shows its answer and the list is read again'() {
    const keyLeft =
      "The connection is removed, but the keychain did not remove its secret, which stays there as com.ostrelvane.tamsolix / connection-4. Delete everything removes it. (Your computer's keychain has not answered yet.)";
    const both = [box(4, 'owner@example.com', 'imap.example.com'), box(5, 'shop@example.org', 'imap.example.org')];
    const { page, card } = await openMail({ mail_list: { value: both }, delete_connection: { error: 'database is locked' } });
    const questions = [];
    let accept = false;
    page.on('dialog', (d) => {
      questions.push([d.type(), d.message()]);
      accept ? d.accept() : d.dismiss();
    });
    await button(card, 'Remove owner@example.com').click();
    await page.waitForTimeout(100);
    assert.deepEqual(questions, [['confirm', 'Disconnect owner@example.com? Tamsolix forgets its app password. Your mail itself is not touched.']]);
    assert.deepEqual(await calls(page, 'delete_connection'), []);

    // Refused: the row stays, and the answer stays shown after the list is read again.
    accept = true;
    await button(card, 'Remove owner@example.com').click();
    await calledTimes(page, 'mail_list', 2);
    await card.locator('> p.error').waitFor();
    assert.equal(await card.locator('> p.error').innerText(), 'database is locked');
    assert.deepEqual(await calls(page, 'delete_connection'), [{ cmd: 'delete_connection', args: { id: 4 } }]);
    await button(card, 'Remove owner@example.com').waitFor();

    // The mailbox went but its password stayed in the keychain: the row goes, the answer shows.
    await page.evaluate(([left, rest]) => {
      window.__answers.delete_connection = { error: left };
      window.__answers.mail_list = { value: rest };
    }, [keyLeft, both.slice(1)]);
    await button(card, 'Remove owner@example.com').click();
    await card.getByText('owner@example.com').waitFor({ state: 'detached' });
    assert.equal(await card.locator('> p.error').innerText(), keyLeft);

    await page.evaluate(() => {
      window.__answers.delete_connection = { value: null };
      window.__answers.mail_list = { value: [] };
    });
    await button(card, 'Remove shop@example.org').click();
    await card.getByText('shop@example.org').waitFor({ state: 'detached' });
    assert.equal((await calls(page, 'mail_list')).length, 4);
    assert.equal(await card.locator('> p.error').count(), 0);
    await page.close();
  },

  async 'presets: one button each in order; an unavailable Microsoft preset is disabled with its note'() {
    const { page, card } = await openMail({ mail_presets: { value: presets({ outlook: false }) } });
    await button(card, 'Add a mailbox').click();
    await card.getByText('Which mail do you use?').waitFor();
    const form = card.locator('.setup');
    assert.deepEqual(await form.getByRole('button').allInnerTexts(),
      ['Gmail', 'iCloud Mail', 'Fastmail', 'Yahoo Mail', 'Outlook / Hotmail / Microsoft 365', 'Other (IMAP + SMTP)', 'Cancel']);
    const outlook = button(form, 'Outlook / Hotmail / Microsoft 365');
    assert.equal(await outlook.isDisabled(), true);
    assert.equal(await outlook.getAttribute('title'), microsoftNote);
    assert.equal(await button(form, 'Gmail').getAttribute('title'), '');
    assert.deepEqual(await form.locator('p.meta').allInnerTexts(), [`Outlook / Hotmail / Microsoft 365: ${microsoftNote}`]);
    await page.close();
  },

  async "a preset's steps and its help link, opened outside the page"() {
    const { page, card } = await openMail({ 'shell:opener.open_url': { value: null } });
    const table = [
      { preset: 'Gmail', link: "Gmail's own help page", url: 'https://support.google.com/accounts/answer/185833' },
      { preset: 'Outlook / Hotmail / Microsoft 365', link: "Microsoft's help page for these settings",
        url: 'https://support.microsoft.com/en-us/office/pop-imap-and-smtp-settings' },
      { preset: 'Other (IMAP + SMTP)', link: null },
    ];
    const all = presets();
    for (const c of table) {
      await openForm(card, c.preset);
      assert.equal(await card.locator('h3').innerText(), c.preset, c.preset);
      const steps = all.find((p) => p.name === c.preset).steps;
      assert.deepEqual(await card.locator('ol.steps li').allInnerTexts(), steps, c.preset);
      if (c.link) {
        await card.getByRole('link', { name: c.link }).click();
        assert.deepEqual((await calls(page, 'shell:opener.open_url')).at(-1).args, { url: c.url }, c.preset);
      } else {
        assert.equal(await card.getByRole('link').count(), 0, c.preset);
      }
      await button(card, 'Back').click();
      await button(card, 'Cancel').click();
    }
    assert.equal(page.url().endsWith('/'), true);
    assert.equal(page.url().includes('#'), false);
    await page.close();
  },

  async 'password add: blanks keep Connect off, the address goes as typed, busy, connected, Done reloads'() {
    const { page, card } = await openMail({ mail_add: { value: { id: 12, report } } });
    await openForm(card, 'Gmail');
    const email = card.getByLabel('Your email address');
    assert.equal(await email.evaluate((e) => e === document.activeElement), true);
    const connect = button(card, 'Connect');
    assert.equal(await connect.isDisabled(), true);
    await email.fill('   ');
    await card.getByLabel('App password').fill('abcd efgh ijkl mnop');
    assert.equal(await connect.isDisabled(), true);
    await email.fill('  owner@example.com ');
    await card.getByLabel('App password').fill('   ');
    assert.equal(await connect.isDisabled(), true);
    await card.getByLabel('App password').fill(' abcd efgh ijkl mnop ');
    assert.equal(await card.getByLabel('App password').getAttribute('type'), 'password');
    assert.equal(await connect.isDisabled(), false);

    await hold(page, 'mail_add');
    await connect.click();
    await button(card, 'Signing in…').waitFor();
    assert.equal(await button(card, 'Signing in…').isDisabled(), true);
    assert.equal(await button(card, 'Back').isDisabled(), false);
    await release(page, 'mail_add');
    assert.deepEqual(await argsOf(page, 'mail_add'), [
      { mailbox: { preset: 'gmail', email: '  owner@example.com ', password: ' abcd efgh ijkl mnop ', displayName: null, username: null, imap: null, smtp: null } },
    ]);
    await card.locator('p.ok').waitFor();
    // The address as typed, blanks and all.
    assert.equal(await card.locator('p.ok').textContent(), `  owner@example.com  is connected. ${reportLine}`);

    await page.evaluate(() => (window.__answers.mail_list = { value: [{ id: 12, email: 'owner@example.com', preset: 'gmail', imapHost: 'imap.gmail.com', smtpHost: 'smtp.gmail.com' }] }));
    await button(card, 'Done').click();
    await card.getByText('imap.gmail.com').waitFor();
    assert.equal((await calls(page, 'mail_list')).length, 2);
    await button(card, 'Add a mailbox').waitFor();
    await page.close();
  },

  async 'server fields: a five-digit port fits beside the arrows; lists stand as tall as the fields beside them'() {
    const { page, card } = await openMail();
    await openForm(card, 'Other (IMAP + SMTP)');
    const port = card.getByLabel('Incoming (IMAP) port');
    await port.fill('65535');
    const room = await port.evaluate((el) => {
      const s = getComputedStyle(el);
      const ctx = document.createElement('canvas').getContext('2d');
      ctx.font = `${s.fontSize} ${s.fontFamily}`;
      // The arrows take about 15 px of the inner width.
      return el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight) - 15 - ctx.measureText('65535').width;
    });
    assert.ok(room >= 0, `the port lacks ${-room} px`);
    const height = (label) => card.getByLabel(label).evaluate((el) => el.getBoundingClientRect().height);
    assert.equal(await height('Incoming (IMAP) security'), await height('Incoming (IMAP) server'));
    await page.close();
  },

  async 'other: own servers sent, a cleared port as 0, refusals shown unchanged with every field kept'() {
    const { page, card } = await openMail({ mail_add: { error: 'Fill in the IMAP server and port.' } });
    await openForm(card, 'Other (IMAP + SMTP)');
    await card.getByLabel('Your email address').fill('me@example.org');
    await card.getByLabel('App password').fill('secret');
    await card.getByLabel('Your name on outgoing mail (optional)').fill('Ann Owner');
    await card.getByLabel('Sign-in name, if not your address').fill('ann');
    const imapHost = card.getByLabel('Incoming (IMAP) server');
    assert.equal(await imapHost.getAttribute('placeholder'), 'imap.example.com');
    assert.equal(await card.getByLabel('Incoming (IMAP) port').inputValue(), '993');
    assert.equal(await card.getByLabel('Outgoing (SMTP) port').inputValue(), '465');
    assert.equal(await card.getByLabel('Incoming (IMAP) security').inputValue(), 'tls');
    assert.deepEqual(await card.getByLabel('Outgoing (SMTP) security').locator('option').allInnerTexts(),
      ['TLS', 'STARTTLS', 'None (this computer only)']);
    await imapHost.fill('mail.example.org');
    await card.getByLabel('Incoming (IMAP) port').fill('');
    await card.getByLabel('Outgoing (SMTP) server').fill('127.0.0.1');
    await card.getByLabel('Outgoing (SMTP) port').fill('2525');
    await card.getByLabel('Outgoing (SMTP) security').selectOption('plain');

    const refusals = [
      'Fill in the IMAP server and port.',
      'The SMTP server must use TLS or STARTTLS: Tamsolix never sends your password unencrypted over the network.',
      'me@example.org is already connected. Remove it first to change its password.',
      'That does not look like an email address.',
    ];
    for (const refusal of refusals) {
      await page.evaluate((e) => (window.__answers.mail_add = { error: e }), refusal);
      await button(card, 'Connect').click();
      await card.locator('p.error').getByText(refusal, { exact: true }).waitFor();
    }
    const sent = await calls(page, 'mail_add');
    assert.equal(sent.length, refusals.length);
    assert.deepEqual(sent[0].args.mailbox, {
      preset: 'other', email: 'me@example.org', password: 'secret', displayName: 'Ann Owner', username: 'ann',
      imap: { host: 'mail.example.org', port: 0, security: 'tls' },
      smtp: { host: '127.0.0.1', port: 2525, security: 'plain' },
    });
    assert.equal(await card.getByLabel('App password').inputValue(), 'secret');
    assert.equal(await card.getByLabel('Outgoing (SMTP) security').inputValue(), 'plain');
    assert.equal(await card.getByLabel('Incoming (IMAP) server').inputValue(), 'mail.example.org');
    assert.equal(await button(card, 'Connect').isDisabled(), false);
    await page.close();
  },

  async 'Back keeps what was typed for the next preset; a new form starts empty'() {
    const { page, card } = await openMail({ mail_add: { value: { id: 3, report: { inboxMessages: 1, sentFolder: 'Sent', canMove: true } } } });
    await openForm(card, 'Fastmail');
    await card.getByLabel('Your email address').fill('owner@fastmail.com');
    await card.getByLabel('App password').fill('pw1');
    await card.getByLabel('Your name on outgoing mail (optional)').fill('Ann');
    await button(card, 'Back').click();
    await button(card, 'Other (IMAP + SMTP)').click();
    assert.equal(await card.getByLabel('Your email address').inputValue(), 'owner@fastmail.com');
    assert.equal(await card.getByLabel('App password').inputValue(), 'pw1');
    await button(card, 'Back').click();
    await button(card, 'Outlook / Hotmail / Microsoft 365').click();
    assert.equal(await card.getByLabel("Your name on outgoing mail (optional; Microsoft's is used otherwise)").inputValue(), 'Ann');
    await button(card, 'Back').click();
    await button(card, 'Yahoo Mail').click();
    await button(card, 'Connect').click();
    await card.locator('p.ok').waitFor();
    assert.equal(await card.locator('p.ok').innerText(),
      'owner@fastmail.com is connected. Signed in. 1 message in the inbox, sent mail goes to "Sent".');
    assert.deepEqual((await calls(page, 'mail_add'))[0].args.mailbox.preset, 'yahoo');
    await button(card, 'Done').click();
    // A new form starts empty.
    await openForm(card, 'Yahoo Mail');
    assert.equal(await card.getByLabel('Your email address').inputValue(), '');
    assert.equal(await card.getByLabel('App password').inputValue(), '');
    await page.close();
  },

  async 'Sign in with Microsoft: waits with both buttons off, shows its failure, then "Your mailbox is connected."'() {
    const { page, card } = await openMail({
      mail_add_microsoft: { error: 'The sign-in did not finish within 5 minutes.' },
    });
    await openForm(card, 'Outlook / Hotmail / Microsoft 365');
    assert.equal(await card.getByLabel('Your email address').count(), 0);
    assert.equal(await card.locator('p.meta').last().innerText(),
      "Your browser opens Microsoft's sign-in page. Tamsolix gets permission to read and send your mail, never your password, and you can withdraw it at any time in your Microsoft account.");

    await hold(page, 'mail_add_microsoft');
    await button(card, 'Sign in with Microsoft').click();
    const waiting = button(card, 'Waiting for you in your browser…');
    await waiting.waitFor();
    assert.equal(await waiting.isDisabled(), true);
    assert.equal(await button(card, 'Back').isDisabled(), true);
    await release(page, 'mail_add_microsoft');
    await card.locator('p.error').waitFor();
    assert.equal(await card.locator('p.error').innerText(), 'The sign-in did not finish within 5 minutes.');
    assert.equal(await button(card, 'Sign in with Microsoft').isDisabled(), false);
    assert.equal(await button(card, 'Back').isDisabled(), false);

    await page.evaluate((r) => (window.__answers.mail_add_microsoft = { value: { id: 7, report: r } }), report);
    await card.getByLabel("Your name on outgoing mail (optional; Microsoft's is used otherwise)").fill('Ann Owner');
    await button(card, 'Sign in with Microsoft').click();
    await card.locator('p.ok').waitFor();
    assert.equal(await card.locator('p.ok').innerText(), `Your mailbox is connected. ${reportLine}`);
    assert.equal(await card.locator('p.error').count(), 0);
    assert.deepEqual(await argsOf(page, 'mail_add_microsoft'),
      [{ displayName: null }, { displayName: 'Ann Owner' }]);
    await page.close();
  },
};
