// The setup wizard from an empty data folder: an AI (the stand-in), a
// mailbox (dovecot and aiosmtpd), the phone (ntfy's stand-in), a dry run
// that shows drafts, and inbox triage switched on.
import { check, scenario, section, shows, step, until } from './host_page.mjs';

scenario(async (page, d) => {
  await page.getByRole('heading', { name: 'Set up Tamsolix' }).waitFor();
  const nav = page.locator('.wizard-nav');
  const next = nav.getByRole('button', { name: 'Next', exact: true });
  const current = () => page.locator('.wizard-steps li.now').innerText();

  step('Welcome');
  await shows(page, 'Your AI coworker, on your own computer');
  await nav.getByRole('button', { name: 'Start', exact: true }).click();

  step('AI: the stand-in as an OpenAI-compatible server');
  check((await current()) === 'AI', 'the AI step');
  check(await next.isDisabled(), 'Next waits for an AI');
  const ai = section(page, 'AI');
  await ai.getByRole('button', { name: 'Add Other (OpenAI-compatible)' }).click();
  await ai.getByLabel('Address').fill(d.aiUrl);
  await ai.getByRole('button', { name: 'Save and test' }).click();
  await shows(ai, 'Connected. ', 30000);
  await ai.getByRole('button', { name: 'Done', exact: true }).click();
  await until(() => next.isEnabled(), 'Next enabled once the AI is chosen', 10000);
  await next.click();

  step('Mail: the owner\'s mailbox on dovecot, sending through aiosmtpd');
  check((await current()) === 'Mail', 'the Mail step');
  const mail = section(page, 'Your mail');
  await mail.getByRole('button', { name: 'Add a mailbox' }).click();
  await mail.getByRole('button', { name: 'Other (IMAP + SMTP)' }).click();
  await mail.getByLabel('Your email address').fill(d.email);
  await mail.getByLabel('App password').fill(d.password);
  await mail.getByLabel('Sign-in name, if not your address').fill(d.user);
  for (const [block, port] of [
    ['Incoming (IMAP)', d.imapPort],
    ['Outgoing (SMTP)', d.smtpPort],
  ]) {
    const server = serverBlock(mail, block);
    await server.locator('input:not([type="number"])').fill('127.0.0.1');
    await server.locator('input[type="number"]').fill(String(port));
    await server.locator('select').selectOption('plain');
  }
  await mail.getByRole('button', { name: 'Connect', exact: true }).click();
  await shows(mail, `${d.email} is connected. Signed in. `, 30000);
  await mail.getByRole('button', { name: 'Done', exact: true }).click();
  await until(() => next.isEnabled(), 'Next enabled once a mailbox is there', 10000);
  await next.click();

  step('Phone: ntfy on the stand-in');
  check((await current()) === 'Phone', 'the Phone step');
  check((await nav.getByRole('button', { name: 'Skip for now' }).count()) === 1, 'Skip for now before the phone is set up');
  const phone = section(page, 'Your phone');
  const ntfy = phone.locator('.setup', { has: page.getByRole('heading', { name: /^ntfy/ }) });
  const topic = ntfy.getByLabel('Topic');
  await until(async () => /^tamsolix-[a-z0-9]{20}$/.test(await topic.inputValue()), 'a suggested topic');
  await ntfy.getByLabel('Server').fill(d.ntfyUrl);
  await ntfy.getByRole('button', { name: 'Save', exact: true }).click();
  await shows(ntfy, '· on');
  await until(() => next.isVisible(), 'Next once the phone is set up', 10000);
  await next.click();

  step('See it work: a dry run over the last two days');
  check((await current()) === 'See it work', 'the dry-run step');
  const dry = section(page, 'See it work');
  await dry.getByRole('button', { name: 'Read my last two days' }).click();
  await dry.getByRole('heading', { name: 'Replies it would have drafted for you' }).waitFor({ timeout: 90000 });
  const draft = dry.locator('.approval').first();
  await shows(draft, `To ${d.draftTo}`);
  await shows(draft, d.draftSubject);
  await shows(draft, d.draftBody);
  await shows(dry, 'When it runs for real, drafts like these wait for your OK before anything goes out.');
  check((await dry.locator('.approval').count()) === 1, 'one draft');
  await next.click();

  step('Switch on and finish');
  check((await current()) === 'Switch on', 'the last step');
  const last = section(page, 'Switch on inbox triage');
  await shows(last, 'Ask me every time');
  await last.getByRole('button', { name: 'Switch on and finish' }).click();
  await page.getByRole('heading', { name: 'Tamsolix', exact: true }).waitFor();
  const triage = section(page, 'Jobs').locator('.job', { has: page.getByText('Inbox triage', { exact: true }) });
  await shows(triage.locator('.switch'), 'On');

  step('what the wizard set up works from the main page');
  // Each mailbox's Test button names its mailbox.
  await mail.getByRole('button', { name: /^Test / }).click();
  await shows(mail, 'Signed in. 1 message in the inbox, sent mail goes to "Sent".', 30000);
  await phone.getByRole('button', { name: 'Send a test push' }).click();
  await shows(phone, 'Sent. It should be on your phone now.');
  await ai.getByRole('button', { name: 'Test connection' }).click();
  await ai.locator('.ok', { hasText: /^alpha-model answered “ready” in \d+\.\d s, cost \$0\.00\.$/ }).waitFor();

  step('Run setup again starts at Welcome; Skip setup comes back');
  await page.getByRole('button', { name: 'Run setup again' }).click();
  await page.getByRole('heading', { name: 'Set up Tamsolix' }).waitFor();
  check((await current()) === 'Welcome', 'the first step again');
  await nav.getByRole('button', { name: 'Skip setup' }).click();
  await page.getByRole('heading', { name: 'Tamsolix', exact: true }).waitFor();
});

// A server block of the "other" mail form: its label and one row of host,
// port and security.
function serverBlock(form, label) {
  return form
    .locator('fieldset, .field, div')
    .filter({ hasText: label })
    .filter({ has: form.page().locator('select') })
    .filter({ has: form.page().locator('input[type="number"]') })
    .last();
}
