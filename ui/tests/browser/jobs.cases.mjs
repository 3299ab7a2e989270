// The jobs section: its entries, changes, timers and history.
import assert from 'node:assert/strict';
import { open, calls, core, runUntil, resumeClock } from './harness.mjs';

const run = (o = {}) => ({
  id: 1, jobId: 'inbox-triage', startedAt: '2026-03-05T13:07:00Z', finishedAt: '2026-03-05T13:08:00Z',
  status: 'ok', summary: 'Sorted 5 messages', error: null, dryRun: false, items: 5, proposals: 0, ...o,
});
const job = (o = {}) => ({
  id: 'inbox-triage', name: 'Inbox triage', description: 'Sorts the inbox and drafts replies.', connectors: ['mail'],
  usesAi: true, enabled: true, schedule: { type: 'every_hours', n: 2, from: '08:00', to: '18:00' }, trust: 'ask',
  lastRunAt: null, nextRunAt: '2026-03-06T08:00:00Z', running: false, lastRun: null, ...o,
});
const aiCheck = (o = {}) => job({
  id: 'ai-check', name: 'AI check', description: 'Checks the AI connection.', connectors: [], usesAi: true,
  schedule: { type: 'every_hours', n: 1, from: '07:00', to: '20:00' }, ...o,
});
const invoices = (o = {}) => job({
  id: 'invoice-chasing', name: 'Invoice chasing', description: 'Chases overdue invoices.', connectors: ['invoices'],
  schedule: { type: 'daily', at: '09:00' }, ...o,
});

async function jobsPage(jobs, more = {}, options = {}) {
  const page = await open({
    core_info: core, wizard_done: { value: true }, update_status: { value: null },
    jobs_list: { value: jobs }, job_options: { value: [] }, job_run_digest: { value: null }, ...more,
  }, options);
  const section = page.locator('section.card', { has: page.getByRole('heading', { name: 'Jobs', exact: true }) });
  // On a paused clock the page goes only as far as the case runs it.
  const wait = options.clock === 'paused' ? (fn) => runUntil(page, fn) : (fn) => page.waitForFunction(fn);
  await wait(() => [...document.querySelectorAll('section.card h2')].some((h) => h.textContent === 'Jobs'));
  // The approvals section above reads the job list once for its filter; drop
  // that read from the record so the counts below are the Jobs section's own.
  await wait(() => window.__calls.filter((c) => c.cmd === 'jobs_list').length >= 2);
  await page.evaluate(() => window.__calls.splice(window.__calls.findIndex((c) => c.cmd === 'jobs_list'), 1));
  return { page, section, entry: (name) => section.locator('div.job', { has: page.locator('b', { hasText: name }) }) };
}

// The long date as the page's locale writes it.
const longDate = (page, ts) => page.evaluate((t) => new Date(t).toLocaleString(undefined,
  { weekday: 'short', day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }), ts);

const until = (page, fn, arg) => page.waitForFunction(fn, arg);
const callCount = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c).length, cmd);

export const cases = {
  async 'entries: timetable texts, next run only when on, trust only with connectors, run lines by status'() {
    const { page, section, entry } = await jobsPage([
      aiCheck({ lastRun: run({ id: 3, status: 'paused', summary: 'Paused: the AI cap is reached', jobId: 'ai-check' }) }),
      job({ enabled: false, schedule: { type: 'every_hours', n: 3, from: '08:00', to: '18:00' },
        lastRun: run({ id: 4, status: 'failed', summary: null, error: 'login refused', dryRun: true }) }),
      invoices({ schedule: { type: 'weekdays', at: '07:30' }, nextRunAt: null, lastRun: run({ id: 5, jobId: 'invoice-chasing' }) }),
    ], { job_run_digest: { value: 'Line one\nLine two' } });
    await entry('Inbox triage').waitFor();
    assert.equal(await section.locator('p.meta').first().innerText(),
      'Each job runs on its own timetable while Tamsolix is open or in the tray. A dry run does everything except send.');
    const names = await section.locator('div.job .job-head b').allInnerTexts();
    assert.deepEqual(names, ['AI check', 'Inbox triage', 'Invoice chasing']);

    const next = await longDate(page, '2026-03-06T08:00:00Z');
    const timetable = (name) => entry(name).locator('> p.meta').first().innerText();
    assert.equal(await timetable('AI check'), `Every hour from 07:00 to 20:00 change · next ${next}`);
    // Off: no next run even though one is given.
    assert.equal(await timetable('Inbox triage'), 'Every 3 hours from 08:00 to 18:00 change');
    assert.equal(await timetable('Invoice chasing'), 'Weekdays at 07:30 change');
    assert.equal(await entry('Inbox triage').locator('.switch').innerText(), 'Off');
    assert.equal(await entry('AI check').locator('.switch').innerText(), 'On');
    assert.equal(await entry('AI check').locator('.switch input').isChecked(), true);

    // ai-check declares no connectors: no trust field.
    assert.equal(await entry('AI check').getByText('Before it sends').count(), 0);
    assert.equal(await entry('Inbox triage').getByLabel('Before it sends').inputValue(), 'ask');
    assert.deepEqual(await entry('Inbox triage').getByLabel('Before it sends').locator('option').allInnerTexts(),
      ['Ask me every time', 'Ask only for someone it has not written to before', 'Send without asking']);
    assert.equal(await section.locator('.field-inline').count(), 0);

    const started = await longDate(page, '2026-03-05T13:07:00Z');
    assert.equal(await entry('AI check').locator('p.warn-text').innerText(), `Paused ${started}: Paused: the AI cap is reached`);
    // No summary: the error; a dry run says so.
    assert.equal(await entry('Inbox triage').locator('p.error').innerText(), `Failed (dry run) ${started}: login refused`);
    assert.equal(await entry('Invoice chasing').locator('p.ok').innerText(), `Done ${started}: Sorted 5 messages`);
    // The digest keeps its line breaks, read for each last run.
    await entry('Invoice chasing').locator('pre.digest').waitFor();
    assert.equal(await entry('Invoice chasing').locator('pre.digest').innerText(), 'Line one\nLine two');
    const digests = (await calls(page, 'job_run_digest')).map((c) => c.args.runId).sort();
    assert.deepEqual(digests, [3, 4, 5]);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'switch and run buttons: their arguments, a reload after success, the entry error on failure'() {
    const { page, entry } = await jobsPage([job({ enabled: false })], {
      job_set_enabled: { value: null }, job_run_now: { value: null },
    });
    const e = entry('Inbox triage');
    await e.waitFor();
    await e.locator('.switch input').check();
    await until(page, () => window.__calls.filter((c) => c.cmd === 'jobs_list').length === 2);
    assert.deepEqual((await calls(page, 'job_set_enabled'))[0].args, { id: 'inbox-triage', enabled: true });

    await e.getByRole('button', { name: 'Run now', exact: true }).click();
    await until(page, () => window.__calls.filter((c) => c.cmd === 'jobs_list').length === 3);
    await page.evaluate(() => (window.__answers.job_run_now = { error: 'This job is already running.' }));
    await e.getByRole('button', { name: 'Dry run now' }).click();
    await e.locator('p.error').waitFor();
    assert.equal(await e.locator('p.error').innerText(), 'This job is already running.');
    assert.deepEqual((await calls(page, 'job_run_now')).map((c) => c.args),
      [{ id: 'inbox-triage', dryRun: false }, { id: 'inbox-triage', dryRun: true }]);
    // A refusal reads nothing again.
    await page.waitForTimeout(200);
    assert.equal(await callCount(page, 'jobs_list'), 3);

    // While it runs: both run buttons off, "Running now…", no last run or digest.
    await page.evaluate((j) => (window.__answers.jobs_list = { value: [j] }),
      job({ running: true, lastRun: run({ id: 9, status: 'running', summary: null, finishedAt: null }) }));
    await e.locator('.switch input').click();
    await e.getByText('Running now…').waitFor();
    // The next change clears the old error line.
    assert.equal(await e.locator('p.error').count(), 0);
    assert.equal(await e.getByRole('button', { name: 'Run now', exact: true }).isDisabled(), true);
    assert.equal(await e.getByRole('button', { name: 'Dry run now' }).isDisabled(), true);
    assert.equal(await e.locator('pre.digest').count(), 0);
    assert.equal(await e.locator('p.ok, p.warn-text').count(), 0);
    await page.close();
  },

  async 'schedule editor: start values per kind, the saved JSON, closing after a refusal'() {
    const { page, entry } = await jobsPage([job(), invoices()], { job_set_schedule: { value: null } });
    const daily = entry('Invoice chasing');
    await daily.waitFor();
    await daily.getByRole('button', { name: 'change' }).click();
    assert.equal(await daily.getByRole('button', { name: 'close' }).count(), 1);
    const editor = daily.locator('.setup.row');
    assert.equal(await editor.getByLabel('How often').inputValue(), 'daily');
    assert.deepEqual(await editor.getByLabel('How often').locator('option').allInnerTexts(),
      ['Every few hours', 'Every day', 'Weekdays']);
    assert.equal(await editor.getByLabel('At').inputValue(), '09:00');
    await editor.getByLabel('How often').selectOption('every_hours');
    assert.equal(await editor.getByLabel('Hours').inputValue(), '2');
    assert.equal(await editor.getByLabel('From').inputValue(), '08:00');
    assert.equal(await editor.getByLabel('To').inputValue(), '18:00');
    assert.match(await editor.innerText(), /every\s*hours from\s*to\s*Save/);
    await editor.getByLabel('How often').selectOption('weekdays');
    assert.equal(await editor.getByLabel('At').inputValue(), '09:00');
    await editor.getByLabel('How often').selectOption('every_hours');
    await editor.getByLabel('Hours').fill('3');
    await editor.getByRole('button', { name: 'Save' }).click();
    await until(page, () => window.__calls.filter((c) => c.cmd === 'jobs_list').length === 2);
    const saved = (await calls(page, 'job_set_schedule'))[0].args;
    assert.equal(JSON.stringify(saved),
      '{"id":"invoice-chasing","schedule":{"type":"every_hours","n":3,"from":"08:00","to":"18:00"}}');
    assert.equal(await daily.locator('.setup.row').count(), 0);

    // Opened again: from the job's timetable, not from the last edit.
    await daily.getByRole('button', { name: 'change' }).click();
    assert.equal(await editor.getByLabel('How often').inputValue(), 'daily');
    await daily.getByRole('button', { name: 'close' }).click();

    // An every-hours job: its window, and 08:00 as the time of day.
    const hours = entry('Inbox triage');
    await hours.getByRole('button', { name: 'change' }).click();
    const ed = hours.locator('.setup.row');
    assert.equal(await ed.getByLabel('Hours').inputValue(), '2');
    await ed.getByLabel('How often').selectOption('daily');
    assert.equal(await ed.getByLabel('At').inputValue(), '08:00');
    await ed.getByLabel('How often').selectOption('every_hours');
    // An emptied number goes as 0; the refusal closes the editor and shows.
    await page.evaluate(() => (window.__answers.job_set_schedule = { error: 'every N hours: N must be between 1 and 24' }));
    await ed.getByLabel('Hours').fill('');
    await ed.getByRole('button', { name: 'Save' }).click();
    await hours.locator('p.error').waitFor();
    assert.equal(await hours.locator('p.error').innerText(), 'every N hours: N must be between 1 and 24');
    assert.equal(await hours.locator('.setup.row').count(), 0);
    assert.deepEqual((await calls(page, 'job_set_schedule'))[1].args.schedule, { type: 'every_hours', n: 0, from: '08:00', to: '18:00' });
    assert.equal(await callCount(page, 'jobs_list'), 2);
    await page.close();
  },

  async 'trust: ask levels at once, auto only after the exact name, refusals beside the field'() {
    const { page, entry } = await jobsPage([job()], { job_set_trust: { value: null } });
    const e = entry('Inbox triage');
    const select = e.getByLabel('Before it sends');
    await select.waitFor();
    await select.selectOption('ask-new');
    await until(page, () => window.__calls.some((c) => c.cmd === 'job_set_trust'));
    assert.equal(JSON.stringify((await calls(page, 'job_set_trust'))[0].args), '{"id":"inbox-triage","trust":"ask-new","confirmName":null}');
    await until(page, () => window.__calls.filter((c) => c.cmd === 'jobs_list').length === 2);

    await select.selectOption('auto');
    const box = e.locator('.confirm');
    await box.waitFor();
    assert.equal((await calls(page, 'job_set_trust')).length, 1);
    assert.match(await box.innerText(), /^It will send without showing you first\. Type Inbox triage to confirm\./);
    assert.equal(await box.locator('b').innerText(), 'Inbox triage');
    const typed = box.getByRole('textbox');
    assert.equal(await typed.evaluate((el) => el === document.activeElement), true);
    const confirm = box.getByRole('button', { name: 'Confirm' });
    for (const [text, disabled] of [['inbox triage', true], ['Inbox triag', true], ['', true], ['  Inbox triage  ', false], ['Inbox triage', false]]) {
      await typed.fill(text);
      assert.equal(await confirm.isDisabled(), disabled, JSON.stringify(text));
    }
    assert.equal(await confirm.getAttribute('class'), 'danger');

    // The back end's refusal keeps the box with what was typed.
    await typed.fill(' Inbox triage ');
    const refusal = 'To let this job send without asking, type its name exactly: Inbox triage';
    await page.evaluate((r) => (window.__answers.job_set_trust = { error: r }), refusal);
    await confirm.click();
    await e.locator('.field p.error').waitFor();
    assert.equal(await e.locator('.field p.error').innerText(), refusal);
    assert.equal(await typed.inputValue(), ' Inbox triage ');
    assert.equal(await select.inputValue(), 'auto');

    await page.evaluate(() => (window.__answers.job_set_trust = { value: null }));
    await confirm.click();
    await box.waitFor({ state: 'detached' });
    const sent = (await calls(page, 'job_set_trust')).map((c) => c.args);
    assert.deepEqual(sent.slice(1), [
      { id: 'inbox-triage', trust: 'auto', confirmName: ' Inbox triage ' },
      { id: 'inbox-triage', trust: 'auto', confirmName: ' Inbox triage ' },
    ]);
    assert.equal(await e.locator('.field p.error').count(), 0);

    // Cancel: the job's own level again, nothing sent, the typed name gone.
    await select.selectOption('auto');
    await box.getByRole('textbox').fill('Inbox');
    await box.getByRole('button', { name: 'Cancel' }).click();
    assert.equal(await box.count(), 0);
    assert.equal(await select.inputValue(), 'ask');
    await select.selectOption('auto');
    assert.equal(await box.getByRole('textbox').inputValue(), '');
    assert.equal((await calls(page, 'job_set_trust')).length, 3);
    await page.close();
  },

  async 'options: the tidy box, read again after a change, its refusal under it'() {
    const tidy = 'Tidy: move receipts, newsletters and notifications into a Tamsolix/Handled folder (security mail and mail from people always stay in the inbox)';
    const { page, entry } = await jobsPage([job()], {
      job_options: { value: [{ name: 'tidy', label: tidy, on: false }] }, job_set_option: { value: null },
    });
    const e = entry('Inbox triage');
    const line = e.locator('label.field-inline');
    await line.waitFor();
    assert.equal(await line.innerText(), tidy);
    assert.deepEqual((await calls(page, 'job_options'))[0].args, { id: 'inbox-triage' });
    await page.evaluate((l) => (window.__answers.job_options = { value: [{ name: 'tidy', label: l, on: true }] }), tidy);
    await line.locator('input').check();
    await until(page, () => window.__calls.filter((c) => c.cmd === 'job_options').length === 2);
    assert.deepEqual((await calls(page, 'job_set_option'))[0].args, { id: 'inbox-triage', name: 'tidy', on: true });
    assert.equal(await line.locator('input').isChecked(), true);

    await page.evaluate(() => (window.__answers.job_set_option = { error: "'inbox-triage' has no option 'tidy'" }));
    await line.locator('input').click();
    const err = e.locator('label.field-inline + p.error');
    await err.waitFor();
    assert.equal(await err.innerText(), "'inbox-triage' has no option 'tidy'");
    // A refused change is not read again, and the box shows the stored state.
    assert.equal(await callCount(page, 'job_options'), 2);
    assert.equal(await line.locator('input').isChecked(), true);
    await page.close();
  },

  async 'the list is read every 15 s, every 2 s while a job runs, and the open history follows the last run'() {
    const idle = job({ lastRun: run({ id: 7 }) });
    // Paused from the first line of the page's script: the section's timer is
    // set at the same page time on every run, so no real time can slip a read in.
    const { page, entry } = await jobsPage([idle], { job_runs: { value: [run({ id: 7 })] } }, { clock: 'paused' });
    try {
      await runUntil(page, () => document.querySelector('div.job') !== null);
      const reads = () => callCount(page, 'jobs_list');
      assert.equal(await reads(), 1);
      await entry('Inbox triage').getByRole('button', { name: 'History' }).click();
      await page.clock.runFor(200);
      assert.equal(await callCount(page, 'job_runs'), 1);
      assert.deepEqual((await calls(page, 'job_runs'))[0].args, { id: 'inbox-triage', limit: 10 });

      await page.clock.runFor(14700);
      assert.equal(await reads(), 1);
      await page.clock.runFor(200);
      assert.equal(await reads(), 2);
      // Same last run: the history is not read again.
      assert.equal(await callCount(page, 'job_runs'), 1);

      // A run starts (say by the scheduler): seen at the next slow read, then every 2 s.
      await page.evaluate((j) => (window.__answers.jobs_list = { value: [j] }),
        job({ running: true, lastRun: run({ id: 8, status: 'running', summary: null, finishedAt: null }) }));
      await page.clock.runFor(15000);
      assert.equal(await reads(), 3);
      assert.equal(await callCount(page, 'job_runs'), 2);
      await page.clock.runFor(1500);
      assert.equal(await reads(), 3);
      await page.clock.runFor(600);
      assert.equal(await reads(), 4);
      await page.clock.runFor(2000);
      assert.equal(await reads(), 5);
      assert.equal(await callCount(page, 'job_runs'), 2);

      // It ends: its status changed, so the history is read again; then 15 s.
      await page.evaluate((j) => (window.__answers.jobs_list = { value: [j] }), job({ lastRun: run({ id: 8 }) }));
      await page.clock.runFor(2000);
      assert.equal(await reads(), 6);
      assert.equal(await callCount(page, 'job_runs'), 3);
      await page.clock.runFor(14000);
      assert.equal(await reads(), 6);
      await page.clock.runFor(1500);
      assert.equal(await reads(), 7);
    } finally {
      await resumeClock(page);
      await page.close();
    }
  },

  async 'history: empty, rows with counts and dry marks, a failed read keeps the rows'() {
    const { page, entry } = await jobsPage([job({ lastRun: run({ id: 2 }) })], { job_runs: { value: [] } });
    const e = entry('Inbox triage');
    await e.getByRole('button', { name: 'History' }).click();
    await e.getByRole('button', { name: 'Hide history' }).waitFor();
    const table = e.locator('table.runs');
    await table.locator('td.meta').waitFor();
    assert.equal(await table.innerText(), 'No runs yet.');
    await e.getByRole('button', { name: 'Hide history' }).click();
    assert.equal(await table.count(), 0);

    const rows = [
      run({ id: 2, summary: 'Sorted 5 messages', items: 5, proposals: 0 }),
      run({ id: 1, status: 'failed', summary: null, error: 'login refused', dryRun: true, items: 0, proposals: 0 }),
      run({ id: 0, summary: 'Drafted 2 replies', items: 4, proposals: 2, startedAt: '2026-03-04T07:00:00Z' }),
    ];
    await page.evaluate((r) => (window.__answers.job_runs = { value: r }), rows);
    await e.getByRole('button', { name: 'History' }).click();
    await table.locator('tr').nth(2).waitFor();
    const cells = await table.locator('tr').evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText)));
    const d1 = await longDate(page, '2026-03-05T13:07:00Z');
    const d0 = await longDate(page, '2026-03-04T07:00:00Z');
    assert.deepEqual(cells, [
      [d1, 'Done', 'Sorted 5 messages (5 looked at)'],
      [d1, 'Failed · dry', 'login refused'],
      [d0, 'Done', 'Drafted 2 replies (4 looked at, 2 proposed)'],
    ]);
    assert.equal(await table.locator('td.nowrap').count(), 6);
    assert.equal(await table.locator('span.meta').first().innerText(), ' (5 looked at)');

    // Closed and opened again: the old rows stay while a failing read answers.
    await e.getByRole('button', { name: 'Hide history' }).click();
    await page.evaluate(() => (window.__answers.job_runs = { error: 'database is locked' }));
    await e.getByRole('button', { name: 'History' }).click();
    await until(page, () => window.__calls.filter((c) => c.cmd === 'job_runs').length === 3);
    await page.waitForTimeout(100);
    assert.equal(await table.locator('tr').count(), 3);
    assert.equal(await e.locator('p.error').count(), 0);
    await page.close();
  },

  async 'a failed list read shows in the section; a later read clears it'() {
    const { page, section } = await jobsPage([], { jobs_list: { error: 'unable to open database file' } }, { clock: true });
    await section.locator('p.error').waitFor();
    assert.equal(await section.locator('p.error').innerText(), 'unable to open database file');
    assert.equal(await section.locator('div.job').count(), 0);
    await page.evaluate((j) => (window.__answers.jobs_list = { value: [j] }), job());
    await page.clock.runFor(15000);
    await section.locator('div.job').waitFor();
    assert.equal(await section.locator('p.error').count(), 0);
    await page.close();
  },
};
