// The setup wizard: its steps and their checks, the dry run of inbox triage
// and the ways it ends. Timers run on the controlled clock, paused once the
// wizard is on the page.
import assert from 'node:assert/strict';
import { open, calls, text, core, pauseSoon } from './harness.mjs';

const role = { connectionId: 1, model: 'gemini-2.5-flash' };
const aiSettings = (fast, strong = null) => ({
  fast,
  strong,
  spend: { month: { knownUsd: 0, calls: 0, unknownPriceCalls: 0, inTokens: 0, outTokens: 0 }, capUsd: null },
});
const mailbox = { id: 2, email: 'owner@example.org', preset: 'gmail', imapHost: 'imap.gmail.com', smtpHost: 'smtp.gmail.com' };
const phone = ({ bot = false, paired = false, ntfy = false } = {}) => ({
  telegram: { configured: bot, botName: bot ? 'shop_bot' : null, paired, pairingCode: bot && !paired ? '042917' : null, lastError: null },
  ntfy: { configured: ntfy, server: ntfy ? 'https://ntfy.sh' : null, topic: ntfy ? 'tamsolix-k3v9q0w2m8x1b7c4z6ty' : null, error: null },
});
const run = (id, over = {}) => ({
  id,
  jobId: 'inbox-triage',
  startedAt: '2026-12-16T09:00:00Z',
  finishedAt: '2026-12-16T09:01:10Z',
  status: 'ok',
  summary: `Run ${id}: sorted 12 mails, 3 need you.`,
  error: null,
  dryRun: true,
  items: 12,
  proposals: 3,
  ...over,
});
const draft = (id, runId) => ({
  id,
  jobId: 'inbox-triage',
  runId,
  kind: 'email',
  toAddr: `customer${id}@example.org`,
  subject: `Re: order ${id}`,
  body: `Hello,\nyour order ${id} ships on Monday.`,
  metaJson: '{}',
  status: 'pending',
  createdAt: '2026-12-16T09:01:00Z',
  decidedAt: null,
  decidedVia: null,
  dryRun: true,
  error: null,
  stageKey: null,
  notifiedJson: '{}',
});
const job = (id, over = {}) => ({
  id,
  name: id === 'inbox-triage' ? 'Inbox triage' : 'AI check',
  description: '',
  connectors: id === 'inbox-triage' ? ['mail'] : [],
  usesAi: true,
  enabled: false,
  schedule: { type: 'daily', at: '07:30' },
  trust: 'ask',
  lastRunAt: null,
  nextRunAt: null,
  running: false,
  lastRun: null,
  ...over,
});

// Every check passes unless a case says otherwise.
const answers = (over = {}) => ({
  core_info: core,
  wizard_done: { value: false },
  wizard_set_done: { value: null },
  update_status: { value: null },
  ai_settings: { value: aiSettings(role) },
  mail_list: { value: [mailbox] },
  phone_status: { value: phone({ ntfy: true }) },
  job_runs: { value: [run(4)] },
  job_run_now: { value: null },
  job_run_digest: { value: 'Needs you: 3\nNewsletters: 9' },
  approvals_list: { value: [] },
  jobs_list: { value: [job('ai-check'), job('inbox-triage')] },
  job_set_enabled: { value: null },
  ...over,
});

const tick = (page, ms = 100) => page.clock.runFor(ms);
const set = (page, cmd, answer) => page.evaluate(([c, a]) => (window.__answers[c] = a), [cmd, answer]);
const count = async (page, cmd) => (await calls(page, cmd)).length;

// Pages of the running case; closed when it ends, pass or fail.
const opened = [];

/** The wizard on the page with the clock paused; effects run on tick(). */
async function openWizard(over) {
  const page = await open(answers(over), { clock: true });
  opened.push(page);
  await page.locator('.wizard-nav').waitFor();
  // The first step has no timer of the wizard's own that could fire meanwhile.
  await pauseSoon(page, 1000);
  await tick(page);
  return page;
}

const nav = (page) => page.locator('.wizard-nav');
const navButton = (page, name) => nav(page).getByRole('button', { name, exact: true });
const tooltip = async (button) => (await button.getAttribute('title')) || null;
// What a screen reader says after the button's name, and what the eye reads beside it.
const why = (button) => button.evaluate((b) => document.getElementById(b.getAttribute('aria-describedby'))?.textContent ?? null);
const focused = (page) => page.evaluate(() => `${document.activeElement.tagName}:${document.activeElement.textContent}`);
const navLabels = (page) => nav(page).locator('button').allInnerTexts();
const stepList = (page) =>
  page.locator('.wizard-steps li').evaluateAll((lis) => lis.map((li) => `${li.textContent}:${li.className}`));
const card = (page, heading) => page.locator('section.card', { has: page.getByRole('heading', { name: heading, exact: true }) });

async function click(page, name) {
  await navButton(page, name).click();
  await tick(page);
}

/** From the first step to step n, with every check passing. */
async function toStep(page, n) {
  const forward = ['Start', 'Next', 'Next', 'Next', 'Next'];
  for (let i = 0; i < n - 1; i++) await click(page, forward[i]);
  await page.locator('.wizard-steps li.now').filter({ hasText: ['Welcome', 'AI', 'Mail', 'Phone', 'See it work', 'Switch on'][n - 1] }).waitFor();
}

/**
 * Holds every call of `cmd` until releaseAll, the embedded section's own
 * reads among them, so the wizard's check cannot slip past a one-shot hold.
 */
async function holdAll(page, cmd) {
  await page.evaluate((c) => {
    const channel = window.webkit.messageHandlers.tamsolix;
    const post = (channel.unheld ||= channel.postMessage);
    window.__heldAll = [];
    channel.postMessage = (m) => (m.cmd === c ? new Promise((r) => window.__heldAll.push(() => r(post(m)))) : post(m));
  }, cmd);
}

async function releaseAll(page) {
  await page.evaluate(() => {
    const channel = window.webkit.messageHandlers.tamsolix;
    channel.postMessage = channel.unheld;
    for (const go of window.__heldAll.splice(0)) go();
  });
}

/**
 * Tabs once around the page and names each control that took the focus but
 * was not wholly in view: points near its corners and its middle must
 * hit the control itself (not the navigation row, nor nothing).
 */
async function tabThrough(page) {
  await page.evaluate(() => document.activeElement?.blur());
  const hidden = [];
  const seen = new Set();
  for (let i = 0; i < 60; i++) {
    await page.keyboard.press('Tab');
    const got = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || e === document.body) return null;
      const r = e.getBoundingClientRect();
      // Inside the rounded corners.
      const points = [[r.left + 5, r.top + 5], [r.right - 5, r.top + 5], [r.left + 5, r.bottom - 5], [r.right - 5, r.bottom - 5], [r.left + r.width / 2, r.top + r.height / 2]];
      const whole = points.every(([x, y]) => {
        const at = document.elementFromPoint(x, y);
        return at !== null && (at === e || e.contains(at));
      });
      const name = `${e.tagName}:${e.getAttribute('aria-label') || e.textContent || e.getAttribute('name') || ''}`.slice(0, 60);
      return { name, whole };
    });
    if (got === null) continue;
    if (seen.has(got.name)) break;
    seen.add(got.name);
    if (!got.whole) hidden.push(got.name);
  }
  return hidden;
}

const table = {
  async 'welcome: texts, the step list and the navigation of the first step'() {
    const page = await openWizard();
    assert.equal(await text(page, 'main.shell h1'), 'Set up Tamsolix');
    assert.deepEqual(await stepList(page), ['Welcome:now', 'AI:', 'Mail:', 'Phone:', 'See it work:', 'Switch on:']);
    const welcome = card(page, 'Your AI coworker, on your own computer');
    assert.deepEqual(await welcome.locator('p').allInnerTexts(), [
      'Tamsolix reads your inbox, sorts it, and drafts the replies that need you. It sends nothing until you say so.',
      'Setup takes about ten minutes: an AI to think with, your mailbox, and if you like, your phone for approvals. Then you see it work on your last two days of mail, without anything being sent, moved or marked read.',
    ]);
    assert.equal(await welcome.locator('p.meta').count(), 1);
    assert.deepEqual(await navLabels(page), ['Start', 'Skip setup']);
    assert.equal(await nav(page).getAttribute('class'), 'row wizard-nav');
    assert.equal(await navButton(page, 'Skip setup').getAttribute('class'), 'link');
    // The welcome step has no check.
    await tick(page, 5000);
    for (const cmd of ['ai_settings', 'mail_list', 'phone_status']) assert.equal(await count(page, cmd), 0, cmd);
    assert.deepEqual(page.errors, []);
  },

  async 'steps: each note, the step list and the buttons, forward and back'() {
    const page = await openWizard();
    const steps = [
      { now: 'AI', note: 'Pick the AI Tamsolix thinks with. It runs on your own account, so Ostrelvane never sees your mail. A free Gemini key is enough.', section: 'AI' },
      {
        now: 'Mail',
        note: 'Connect the mailbox to sort. Most providers want an app password: a separate password only for Tamsolix, which you can cancel at any time without changing your real one. The steps for your provider appear when you pick it.',
        section: 'Your mail',
        bold: 'app password',
      },
      { now: 'Phone', note: 'Optional. Get the morning summary on your phone and approve replies from there. You can add this later.', section: 'Your phone' },
    ];
    await click(page, 'Start');
    for (const [i, s] of steps.entries()) {
      assert.equal(await text(page, 'main.shell > p.meta'), s.note, s.now);
      if (s.bold) assert.equal(await text(page, 'main.shell > p.meta b'), s.bold);
      assert.equal(await card(page, s.section).count(), 1, s.now);
      const list = await stepList(page);
      assert.equal(list[i + 1], `${s.now}:now`);
      assert.deepEqual(list.slice(0, i + 1), ['Welcome:done', 'AI:done', 'Mail:done'].slice(0, i + 1));
      assert.deepEqual(await navLabels(page), ['Back', 'Next', 'Skip setup'], s.now);
      await click(page, 'Next');
    }
    assert.equal(await card(page, 'See it work').count(), 1);
    assert.deepEqual(await navLabels(page), ['Back', 'Next', 'Skip setup']);
    await click(page, 'Next');
    assert.deepEqual(await stepList(page), ['Welcome:done', 'AI:done', 'Mail:done', 'Phone:done', 'See it work:done', 'Switch on:now']);
    assert.deepEqual(await navLabels(page), ['Back', 'Finish without switching on']);
    // Back walks down to the first step, where Back is gone.
    for (let i = 0; i < 5; i++) await click(page, 'Back');
    assert.deepEqual(await stepList(page), ['Welcome:now', 'AI:', 'Mail:', 'Phone:', 'See it work:', 'Switch on:']);
    assert.deepEqual(await navLabels(page), ['Start', 'Skip setup']);
    assert.equal(await count(page, 'wizard_set_done'), 0);
    assert.deepEqual(page.errors, []);
  },

  async 'AI step: Next disabled with "Add an AI first" until a role is chosen, then enabled within 2 s'() {
    const page = await openWizard({ ai_settings: { error: 'database is locked' } });
    await click(page, 'Start');
    // The new step's label takes the focus: a screen reader says where the owner is.
    assert.equal(await focused(page), 'LI:AI');
    const next = navButton(page, 'Next');
    // A failing check does not pass and shows nothing.
    assert.equal(await next.isDisabled(), true);
    assert.equal(await tooltip(next), 'Add an AI first');
    assert.equal(await why(next), 'Add an AI first');
    assert.equal(await nav(page).getByText('Add an AI first').isVisible(), true);
    assert.equal(await page.locator('main.shell > p.error, .wizard-nav ~ p.error').count(), 0);
    await set(page, 'ai_settings', { value: aiSettings(null, null) });
    await tick(page, 2000);
    assert.equal(await next.isDisabled(), true);
    // The AI section added a connection and set a role.
    await set(page, 'ai_settings', { value: aiSettings(null, role) });
    await tick(page, 2000);
    assert.equal(await next.isDisabled(), false);
    assert.equal(await tooltip(next), null);
    assert.equal(await why(next), null);
    assert.equal(await nav(page).getByText('Add an AI first').count(), 0);
    assert.deepEqual((await calls(page, 'ai_settings'))[0], { cmd: 'ai_settings', args: {} });
  },

  async 'Mail step: Next disabled with "Connect a mailbox first" until mail_list has one'() {
    const page = await openWizard({ mail_list: { value: [] } });
    await toStep(page, 3);
    const next = navButton(page, 'Next');
    assert.equal(await next.isDisabled(), true);
    assert.equal(await tooltip(next), 'Connect a mailbox first');
    await set(page, 'mail_list', { value: [mailbox] });
    await tick(page, 2000);
    assert.equal(await next.isDisabled(), false);
    assert.equal(await tooltip(next), null);
  },

  async 'Phone step: "Skip for now" until a bot is paired or ntfy is set up, always enabled'() {
    const table = [
      { name: 'nothing set up', status: phone(), label: 'Skip for now' },
      { name: 'a saved bot, not paired', status: phone({ bot: true }), label: 'Skip for now' },
      { name: 'a paired bot', status: phone({ bot: true, paired: true }), label: 'Next' },
      { name: 'ntfy configured', status: phone({ ntfy: true }), label: 'Next' },
      { name: 'the read fails', status: { error: 'the Telegram token is missing from the keychain' }, label: 'Skip for now' },
    ];
    const page = await openWizard({ phone_status: { value: phone() } });
    await toStep(page, 4);
    for (const c of table) {
      await set(page, 'phone_status', 'error' in c.status ? c.status : { value: c.status });
      await tick(page, 2000);
      const labels = await navLabels(page);
      assert.deepEqual(labels, ['Back', c.label, 'Skip setup'], c.name);
      assert.equal(await navButton(page, c.label).isDisabled(), false, c.name);
      assert.equal(await tooltip(navButton(page, c.label)), null, c.name);
    }
    // Skipping moves on like Next.
    await set(page, 'phone_status', { value: phone({ bot: true }) });
    await tick(page, 2000);
    await click(page, 'Skip for now');
    assert.equal(await card(page, 'See it work').count(), 1);
  },

  async 'Back from Mail to AI keeps Next enabled and checks again at once'() {
    const page = await openWizard({ mail_list: { value: [] } });
    await toStep(page, 3);
    // The AI check's last result stays while on Mail, and Mail's does not run on AI.
    const before = await count(page, 'ai_settings');
    await tick(page, 4000);
    assert.equal(await count(page, 'ai_settings'), before);
    await navButton(page, 'Back').click();
    assert.equal(await navButton(page, 'Next').isDisabled(), false);
    // Checked again at once, not only after 2 s: a role taken away meanwhile shows at the first flush.
    await set(page, 'ai_settings', { value: aiSettings(null, null) });
    await tick(page, 100);
    assert.equal(await navButton(page, 'Next').isDisabled(), true);
    const mailCalls = await count(page, 'mail_list');
    await tick(page, 4000);
    assert.equal(await count(page, 'mail_list'), mailCalls);
  },

  async 'a check answered after its step changed is dropped'() {
    const page = await openWizard({ phone_status: { value: phone() } });
    await toStep(page, 4);
    assert.deepEqual(await navLabels(page), ['Back', 'Skip for now', 'Skip setup']);
    await holdAll(page, 'phone_status');
    await tick(page, 2000);
    await click(page, 'Back');
    // The held check answers now, with the phone set up, while the owner is on Mail.
    await set(page, 'phone_status', { value: phone({ ntfy: true }) });
    await releaseAll(page);
    await tick(page);
    // Back on Phone with the new check held: the late answer left no mark.
    await holdAll(page, 'phone_status');
    await click(page, 'Next');
    assert.deepEqual(await navLabels(page), ['Back', 'Skip for now', 'Skip setup']);
    await releaseAll(page);
    await tick(page);
    assert.deepEqual(await navLabels(page), ['Back', 'Next', 'Skip setup']);
  },

  // At the usual size (1000×700), on a small screen (800×600), at 200% zoom
  // (a page 500 px wide) and in a window of 500×350: every step's navigation is
  // in view without scrolling, nothing runs out sideways, and tabbing through
  // the step (the "Other (IMAP + SMTP)" form on the Mail step, the longest)
  // shows each focused control whole, never behind the navigation.
  async 'small screens: the navigation stays in view, and every focused control is shown whole'() {
    const other = {
      id: 'other', name: 'Other (IMAP + SMTP)', available: true, note: null, imap: null, smtp: null, helpUrl: null, signIn: null,
      steps: ['Find your provider\'s IMAP and SMTP settings.', 'Make an app password if your provider offers one.'],
    };
    for (const size of [{ width: 1000, height: 700 }, { width: 800, height: 600 }, { width: 500, height: 600 }, { width: 500, height: 350 }]) {
      const page = await openWizard({ job_runs: { value: [] }, mail_presets: { value: [other] } });
      await page.setViewportSize(size);
      const forward = ['Start', 'Next', 'Next', 'Next', 'Next'];
      for (let step = 1; step <= 6; step++) {
        if (step === 3) {
          const mail = card(page, 'Your mail');
          await mail.getByRole('button', { name: 'Add a mailbox' }).click();
          await mail.getByRole('button', { name: 'Other (IMAP + SMTP)' }).click();
          await mail.getByRole('button', { name: 'Connect' }).waitFor();
        }
        if (step === 5) {
          // With a result on the card, the longest the step gets.
          const dry = card(page, 'See it work');
          await dry.getByRole('button', { name: 'Read my last two days' }).click();
          await dry.getByRole('button', { name: 'Reading your mail…' }).waitFor();
          await set(page, 'job_runs', { value: [run(5)] });
          await tick(page, 1500);
          await dry.getByRole('button', { name: 'Run it again' }).waitFor();
        }
        await tick(page, 200);
        const where = `step ${step} at ${size.width}×${size.height}`;
        const box = await nav(page).boundingBox();
        assert.ok(box.y >= 0 && box.y + box.height <= size.height, `${where}: the navigation is at ${box.y}..${box.y + box.height}`);
        const wide = await page.evaluate(() => document.documentElement.scrollWidth);
        assert.ok(wide <= size.width, `${where}: the page is ${wide} px wide`);
        const hidden = await tabThrough(page);
        assert.deepEqual(hidden, [], `${where}: focused but not wholly in view`);
        if (step < 6) await click(page, forward[step - 1]);
      }
      await closeOpened();
    }
  },

  async 'dry run: the calls it makes and progress while it runs'() {
    const page = await openWizard({ approvals_list: { value: [draft(7, 5)] } });
    await toStep(page, 5);
    const dry = card(page, 'See it work');
    assert.equal(await dry.locator('p.meta').first().innerText(),
      'Tamsolix reads the last 48 hours of your inbox, sorts each mail and drafts the replies that need you. This is a dry run: nothing is sent, moved or marked read.');
    await dry.getByRole('button', { name: 'Read my last two days' }).click();
    const busy = dry.getByRole('button', { name: 'Reading your mail…' });
    await busy.waitFor();
    assert.equal(await busy.isDisabled(), true);
    assert.equal(await dry.getAttribute('aria-busy'), 'true');
    assert.deepEqual(await calls(page, 'job_runs'), [{ cmd: 'job_runs', args: { id: 'inbox-triage', limit: 1 } }]);
    assert.deepEqual(await calls(page, 'job_run_now'), [{ cmd: 'job_run_now', args: { id: 'inbox-triage', dryRun: true } }]);
    // Watched every 1.5 s: the previous run, then the new one still going, then finished.
    await tick(page, 1400);
    assert.equal(await count(page, 'job_runs'), 1);
    await tick(page, 100);
    assert.equal(await count(page, 'job_runs'), 2);
    await set(page, 'job_runs', { value: [run(5, { finishedAt: null, status: 'running', summary: null })] });
    await tick(page, 1500);
    assert.equal(await count(page, 'job_runs'), 3);
    assert.equal(await busy.count(), 1);
    assert.equal(await count(page, 'job_run_digest'), 0);
    await set(page, 'job_runs', { value: [run(5)] });
    await tick(page, 1500);
    await dry.getByRole('button', { name: 'Run it again' }).waitFor();
    assert.deepEqual(await calls(page, 'job_run_digest'), [{ cmd: 'job_run_digest', args: { runId: 5 } }]);
    assert.deepEqual(await calls(page, 'approvals_list'), [{ cmd: 'approvals_list', args: { status: null, job: 'inbox-triage' } }]);
    assert.equal(await dry.getAttribute('aria-busy'), 'false');
    // The watching ended with the result.
    await tick(page, 6000);
    assert.equal(await count(page, 'job_runs'), 4);
    assert.deepEqual(page.errors, []);
  },

  async 'dry run: what the card shows for each outcome'() {
    const table = [
      {
        name: 'a digest and three drafts of the run: only the two newest',
        run: run(5),
        digest: 'Needs you: 3\nNewsletters: 9',
        items: [draft(13, 6), draft(12, 5), draft(11, 5), draft(10, 5), draft(9, 4)],
        ok: 'Run 5: sorted 12 mails, 3 need you.',
        digestShown: 'Needs you: 3\nNewsletters: 9',
        drafts: [12, 11],
      },
      {
        name: 'no digest: the no-mail note and no drafts',
        run: run(5, { summary: 'Run 5: no new mail.' }),
        digest: null,
        items: [draft(9, 4)],
        ok: 'Run 5: no new mail.',
        note: 'No mail in the last 48 hours, so there is nothing to sort yet.',
        drafts: [],
      },
      { name: 'a failed run: its error', run: run(5, { status: 'failed', error: 'could not open the mailbox: login refused', summary: 'x' }), errors: ['could not open the mailbox: login refused'] },
      { name: 'a failed run without error: its summary', run: run(5, { status: 'paused', summary: 'Paused: the monthly AI cap is reached.' }), errors: ['Paused: the monthly AI cap is reached.'] },
      { name: 'a failed run with neither', run: run(5, { status: 'failed', summary: null }), errors: ['The run did not finish.'] },
      // The run itself went well: its summary is no error, the failed read shows alone.
      { name: 'a failed digest read', run: run(5), digest: { error: 'database is locked' }, errors: ['database is locked'] },
      { name: 'a failed drafts read', run: run(5), items: { error: 'disk I/O error' }, errors: ['disk I/O error'] },
    ];
    for (const c of table) {
      const page = await openWizard({
        job_runs: { value: [] },
        job_run_digest: typeof c.digest === 'object' && c.digest !== null ? c.digest : { value: c.digest ?? null },
        approvals_list: Array.isArray(c.items ?? []) ? { value: c.items ?? [] } : c.items,
      });
      await toStep(page, 5);
      const dry = card(page, 'See it work');
      await dry.getByRole('button', { name: 'Read my last two days' }).click();
      await dry.getByRole('button', { name: 'Reading your mail…' }).waitFor();
      // With no run before, any finished run is the new one.
      await set(page, 'job_runs', { value: [c.run] });
      await tick(page, 1500);
      await dry.getByRole('button', { name: 'Run it again' }).waitFor();
      // Each failure is announced as it appears.
      assert.deepEqual(await dry.getByRole('alert').allInnerTexts(), c.errors ?? [], c.name);
      if (c.errors) {
        assert.equal(await dry.locator('p.ok, .digest, .approval').count(), 0, c.name);
      } else {
        assert.equal(await dry.locator('p.ok').innerText(), c.ok, c.name);
        const digest = dry.locator('div.pre.digest');
        if (c.digestShown) assert.equal(await digest.evaluate((e) => e.textContent), c.digestShown, c.name);
        else assert.equal(await digest.count(), 0, c.name);
        assert.equal(await dry.getByText(c.note ?? 'No mail in the last 48 hours', { exact: !!c.note }).count(), c.note ? 1 : 0, c.name);
        const shown = dry.locator('.approval');
        assert.equal(await shown.count(), c.drafts.length, c.name);
        for (const [i, id] of c.drafts.entries()) {
          const d = shown.nth(i);
          assert.equal(await d.locator('p.meta').innerText(), `To customer${id}@example.org`);
          assert.equal(await d.locator('.subject').innerText(), `Re: order ${id}`);
          assert.equal(await d.locator('div.pre').evaluate((e) => e.textContent), `Hello,\nyour order ${id} ships on Monday.`);
        }
        const heading = dry.getByRole('heading', { name: 'Replies it would have drafted for you' });
        const after = dry.getByText('When it runs for real, drafts like these wait for your OK before anything goes out.', { exact: true });
        assert.equal(await heading.count(), c.drafts.length ? 1 : 0, c.name);
        assert.equal(await after.count(), c.drafts.length ? 1 : 0, c.name);
      }
      assert.deepEqual(page.errors, [], c.name);
      await closeOpened();
    }
  },

  async 'dry run: "Run it again" while a run is going shows the refusal and nothing of the earlier run'() {
    const page = await openWizard({ approvals_list: { value: [draft(12, 5)] } });
    await toStep(page, 5);
    const dry = card(page, 'See it work');
    await dry.getByRole('button', { name: 'Read my last two days' }).click();
    await set(page, 'job_runs', { value: [run(5)] });
    await tick(page, 1500);
    await dry.locator('p.ok').waitFor();
    assert.equal(await dry.locator('.approval').count(), 1);
    // A real run of the job started meanwhile.
    await set(page, 'job_run_now', { error: 'This job is already running.' });
    await dry.getByRole('button', { name: 'Run it again' }).click();
    await dry.locator('p.error').waitFor();
    assert.deepEqual(await dry.locator('p.error').allInnerTexts(), ['This job is already running.']);
    assert.equal(await dry.locator('p.ok, .digest, .approval').count(), 0);
    assert.equal(await dry.getByText('No mail in the last 48 hours', { exact: false }).count(), 0);
    assert.equal(await dry.getByRole('button', { name: 'Run it again' }).isDisabled(), false);
    const runs = await count(page, 'job_runs');
    await tick(page, 6000);
    assert.equal(await count(page, 'job_runs'), runs);
    // Starting over clears the error again.
    await set(page, 'job_run_now', { value: null });
    await dry.getByRole('button', { name: 'Run it again' }).click();
    await dry.getByRole('button', { name: 'Reading your mail…' }).waitFor();
    assert.equal(await dry.locator('p.error').count(), 0);
  },

  async 'dry run: after 300 s the five-minutes text, and the watching stops'() {
    const page = await openWizard();
    await toStep(page, 5);
    const dry = card(page, 'See it work');
    await dry.getByRole('button', { name: 'Read my last two days' }).click();
    // A new run that never finishes.
    await set(page, 'job_runs', { value: [run(5, { finishedAt: null, status: 'running', summary: null })] });
    await tick(page, 298_500);
    assert.equal(await dry.locator('p.error').count(), 0);
    await tick(page, 1500);
    await dry.locator('p.error').waitFor();
    assert.equal(await dry.locator('p.error').innerText(),
      'This is taking longer than five minutes. It keeps going in the background; its result will be under Jobs.');
    assert.equal(await dry.getByRole('button', { name: 'Run it again' }).isEnabled(), true);
    const polls = await count(page, 'job_runs');
    assert.equal(polls, 1 + 200);
    await tick(page, 10_000);
    assert.equal(await count(page, 'job_runs'), polls);
  },

  async 'dry run: leaving the step stops its calls and shows nothing; coming back starts idle'() {
    const page = await openWizard();
    await toStep(page, 5);
    const dry = card(page, 'See it work');
    await dry.getByRole('button', { name: 'Read my last two days' }).click();
    await tick(page, 3000);
    const polls = await count(page, 'job_runs');
    assert.equal(polls, 3);
    await click(page, 'Back');
    await set(page, 'job_runs', { value: [run(5)] });
    await tick(page, 310_000);
    assert.equal(await count(page, 'job_runs'), polls);
    assert.equal(await count(page, 'job_run_digest'), 0);
    assert.equal(await page.locator('main.shell p.error').count(), 0);
    await click(page, 'Next');
    assert.equal(await card(page, 'See it work').getByRole('button').innerText(), 'Read my last two days');
    assert.equal(await card(page, 'See it work').locator('p.error, p.ok').count(), 0);
    assert.deepEqual(page.errors, []);
  },

  async 'switch-on card: the schedule text and trust label of inbox triage'() {
    const table = [
      { schedule: { type: 'every_hours', n: 2, from: '07:00', to: '20:00' }, trust: 'ask-new',
        lines: ['When: Every 2 hours from 07:00 to 20:00', 'Replies: Ask only for someone it has not written to before'] },
      { schedule: { type: 'weekdays', at: '08:15' }, trust: 'ask', lines: ['When: Weekdays at 08:15', 'Replies: Ask me every time'] },
      { schedule: { type: 'every_hours', n: 1, from: '06:00', to: '22:00' }, trust: 'auto',
        lines: ['When: Every hour from 06:00 to 22:00', 'Replies: Send without asking'] },
    ];
    for (const c of table) {
      const page = await openWizard({ jobs_list: { value: [job('ai-check', { schedule: { type: 'daily', at: '01:00' } }), job('inbox-triage', c)] } });
      await toStep(page, 6);
      const sw = card(page, 'Switch on inbox triage');
      await sw.locator('.steps li').first().waitFor();
      assert.deepEqual(await sw.locator('.steps li').allInnerTexts(), c.lines);
      assert.deepEqual(await sw.locator('.steps b').allInnerTexts(), ['When:', 'Replies:']);
      assert.equal(await sw.locator('p.meta').innerText(), 'You can change both later under Jobs, and switch it off at any time.');
      assert.deepEqual(await calls(page, 'jobs_list'), [{ cmd: 'jobs_list', args: {} }]);
      await closeOpened();
    }
    // No entry for the job: no list; a failed read: its text on the card.
    for (const [jobs, error] of [[{ value: [job('ai-check')] }, null], [{ error: 'database is locked' }, 'database is locked']]) {
      const page = await openWizard({ jobs_list: jobs });
      await toStep(page, 6);
      const sw = card(page, 'Switch on inbox triage');
      await tick(page);
      assert.equal(await sw.locator('.steps').count(), 0);
      assert.deepEqual(await sw.locator('p.error').allInnerTexts(), error ? [error] : []);
      assert.equal(await sw.getByRole('button', { name: 'Switch on and finish' }).isEnabled(), true);
      await closeOpened();
    }
  },

  async 'finishing: each way ends with wizard_set_done, only "Switch on and finish" switches the job on'() {
    const table = [
      { name: 'Skip setup on the first step', step: 1, press: (page) => navButton(page, 'Skip setup').click(), enabled: [] },
      { name: 'Skip setup on See it work', step: 5, press: (page) => navButton(page, 'Skip setup').click(), enabled: [] },
      { name: 'Finish without switching on', step: 6, press: (page) => navButton(page, 'Finish without switching on').click(), enabled: [] },
      {
        name: 'Switch on and finish',
        step: 6,
        press: (page) => card(page, 'Switch on inbox triage').getByRole('button', { name: 'Switch on and finish' }).click(),
        enabled: [{ cmd: 'job_set_enabled', args: { id: 'inbox-triage', enabled: true } }],
      },
    ];
    for (const c of table) {
      const page = await openWizard();
      await toStep(page, c.step);
      await c.press(page);
      await page.locator('p.hint').waitFor();
      assert.equal(await page.locator('.wizard-nav').count(), 0, c.name);
      assert.deepEqual(await calls(page, 'job_set_enabled'), c.enabled, c.name);
      const order = await page.evaluate(() => window.__calls.map((x) => x.cmd).filter((x) => x === 'job_set_enabled' || x === 'wizard_set_done'));
      assert.deepEqual(order, [...c.enabled.map(() => 'job_set_enabled'), 'wizard_set_done'], c.name);
      assert.deepEqual(await calls(page, 'wizard_set_done'), [{ cmd: 'wizard_set_done', args: { done: true } }], c.name);
      await closeOpened();
    }
  },

  async 'finishing fails: the wizard stays with the failure text'() {
    const page = await openWizard({ wizard_set_done: { error: 'disk I/O error' }, job_set_enabled: { error: 'database is locked' } });
    await navButton(page, 'Skip setup').click();
    await page.locator('.wizard-nav ~ p.error').waitFor();
    assert.equal(await text(page, '.wizard-nav ~ p.error'), 'disk I/O error');
    assert.equal(await page.locator('p.hint').count(), 0);
    assert.equal(await navButton(page, 'Skip setup').isEnabled(), true);

    await toStep(page, 6);
    const sw = card(page, 'Switch on inbox triage');
    const button = sw.getByRole('button', { name: 'Switch on and finish' });
    // The job could not be switched on: nothing marks setup as done.
    await button.click();
    await sw.locator('p.error').waitFor();
    assert.equal(await sw.locator('p.error').innerText(), 'database is locked');
    assert.equal(await count(page, 'wizard_set_done'), 1);
    // Switched on, but setup not marked as done: the wizard stays, the text on the card.
    await set(page, 'job_set_enabled', { value: null });
    await button.click();
    await sw.locator('p.error', { hasText: 'disk I/O error' }).waitFor();
    assert.deepEqual(await sw.locator('p.error').allInnerTexts(), ['disk I/O error']);
    assert.equal(await count(page, 'wizard_set_done'), 2);
    assert.equal(await button.isEnabled(), true);
    assert.equal(await page.locator('p.hint').count(), 0);
    // Once it succeeds, the main page.
    await set(page, 'wizard_set_done', { value: null });
    await button.click();
    await page.locator('p.hint').waitFor();
    assert.equal(await count(page, 'job_set_enabled'), 3);
  },
};

// The clock belongs to the whole browser context: leave it flowing for the
// cases that follow, which may not install it.
async function closeOpened() {
  for (const page of opened.splice(0)) {
    await page.clock.resume().catch(() => {});
    await page.close();
  }
}

export const cases = Object.fromEntries(
  Object.entries(table).map(([name, run]) => [
    name,
    async () => {
      try {
        await run();
      } finally {
        await closeOpened();
      }
    },
  ]),
);
