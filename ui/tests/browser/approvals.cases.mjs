// The approvals section ("Waiting for your OK") and the assistants' asks cards.
import assert from 'node:assert/strict';
import { calls } from './harness.mjs';
import { hold, release } from './card.mjs';
import { HOUR, DAY, ago, jobs, item, openPage, section, card, setLists, listCalls, ticks, pause, done, rowFailure } from './approvals.page.mjs';

export const cases = {
  async 'item cards: expiry countdown, address, subject, last failure, body, and the heading count'() {
    const page = await openPage({
      pending: [
        item(14, { createdAt: ago(2 * HOUR), body: 'Hello Anna,\nthanks for the order.' }),
        item(13, { createdAt: ago(6.5 * DAY), toAddr: null, subject: null, error: 'could not reach the mail server' }),
        item(12, { createdAt: ago(7 * DAY) }),
        item(11, { createdAt: ago(9 * DAY), jobId: 'gone-job' }),
      ],
    });
    const s = section(page);
    assert.equal(await s.locator('h2').innerText(), 'Waiting for your OK 4');
    assert.equal(await s.locator('h2 .count').innerText(), '4');
    const metas = await s.locator('.approval-head .meta').allInnerTexts();
    assert.deepEqual(metas, ['#14 · expires in 7 days', '#13 · expires in 1 day', '#12 · expires in 0 days', '#11 · expires in 0 days']);
    assert.deepEqual(await s.locator('.approval-head b').allInnerTexts(), ['Inbox triage', 'Inbox triage', 'Inbox triage', 'gone-job']);

    const c14 = card(page, 14);
    assert.equal(await c14.locator('p.meta').innerText(), 'To: person14@example.org');
    assert.equal(await c14.locator('.subject').innerText(), 'Subject 14');
    assert.equal(await c14.locator('pre.body').innerText(), 'Hello Anna,\nthanks for the order.');
    assert.equal(await c14.locator('.warn').count(), 0);
    const c13 = card(page, 13);
    assert.equal(await c13.locator('p.meta').count(), 0);
    assert.equal(await c13.locator('.subject').count(), 0);
    assert.equal(await c13.locator('.warn').innerText(), 'Last attempt failed: could not reach the mail server');
    assert.deepEqual(await c14.locator('.row button').allInnerTexts(), ['Approve and send', 'Edit', 'Skip']);
    assert.equal(await s.locator('text=Nothing is waiting.').count(), 0);
    // Both lists are read with no job filter.
    assert.deepEqual((await listCalls(page)).slice(0, 2), [{ status: 'pending', job: null }, { status: null, job: null }]);
    // The Jobs section below reads the same list; both ask with no arguments.
    for (const c of await calls(page, 'jobs_list')) assert.deepEqual(c.args, {});
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'a dry-run item: badge, no box, no "Approve and send"; counted in the heading, not by "Select all"'() {
    const page = await openPage({
      pending: [item(13, { dryRun: true }), item(12), item(11)],
      answers: { approvals_decide: { value: null } },
    });
    const s = section(page);
    const dry = card(page, 13);
    assert.equal(await dry.locator('.badge').innerText(), 'dry run: cannot be sent');
    assert.equal(await dry.locator('input[type=checkbox]').count(), 0);
    assert.deepEqual(await dry.locator('.row button').allInnerTexts(), ['Edit', 'Skip']);
    assert.equal(await card(page, 12).locator('.badge').count(), 0);
    assert.equal(await s.locator('h2 .count').innerText(), '3');

    await s.getByRole('button', { name: 'Select all' }).click();
    await s.getByRole('button', { name: 'Select none' }).waitFor();
    assert.equal(await s.getByRole('button', { name: 'Approve 2 selected' }).isEnabled(), true);
    assert.deepEqual(await ticks(page), [true, true]);

    // Skip is offered for a dry-run item and reloads the section.
    const before = (await listCalls(page)).length;
    await dry.getByRole('button', { name: 'Skip' }).click();
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 2, before);
    assert.deepEqual(await calls(page, 'approvals_decide'), [{ cmd: 'approvals_decide', args: { id: 13, action: 'skip' } }]);
    await page.close();
  },

  async 'the bulk controls show only with more than one selectable item'() {
    const table = [
      { name: 'nothing pending', pending: [], bulk: false, nothing: true, count: null },
      { name: 'one selectable and one dry run', pending: [item(2), item(1, { dryRun: true })], bulk: false, nothing: false, count: '2' },
      { name: 'two selectable', pending: [item(2), item(1)], bulk: true, nothing: false, count: '2' },
    ];
    for (const t of table) {
      const page = await openPage({ pending: t.pending });
      const s = section(page);
      await s.locator('select').waitFor();
      await page.waitForTimeout(100);
      const msg = `${t.name}`;
      assert.equal(await s.getByRole('button', { name: /^Select (all|none)$/ }).count(), t.bulk ? 1 : 0, msg);
      assert.equal(await s.getByRole('button', { name: /^Approve .*selected$/ }).count(), t.bulk ? 1 : 0, msg);
      assert.equal(await s.locator('h2 .count').count(), t.count ? 1 : 0, msg);
      if (t.count) assert.equal(await s.locator('h2 .count').innerText(), t.count, msg);
      const nothing = s.locator('p.meta', { hasText: 'Nothing is waiting.' });
      assert.equal(await nothing.count(), t.nothing ? 1 : 0, msg);
      if (t.nothing) {
        assert.equal(await nothing.innerText(),
          'Nothing is waiting. When a job wants to send something, it appears here (and on your phone, if you set one up).');
        assert.equal(await s.locator('h2').innerText(), 'Waiting for your OK');
      }
      await page.close();
    }
  },

  async 'three ticked: "Select none", "Approve 3 selected"; a refusal gets its line and the selection empties'() {
    const page = await openPage({
      pending: [item(14), item(12), item(11)],
      answers: { approvals_approve_many: { value: [[14, null], [12, 'This was already sent.'], [11, null]] } },
    });
    const s = section(page);
    const bulk = s.getByRole('button', { name: /^Approve .*selected$/ });
    assert.equal(await bulk.isDisabled(), true);
    assert.equal(await bulk.textContent(), 'Approve  selected');
    // Ticked out of list order; sent in list order.
    for (const id of [11, 14]) await card(page, id).getByRole('checkbox').check();
    assert.equal(await s.getByRole('button', { name: 'Select all' }).count(), 1);
    assert.equal(await bulk.textContent(), 'Approve 2 selected');
    await card(page, 12).getByRole('checkbox').check();
    await s.getByRole('button', { name: 'Select none' }).waitFor();
    assert.equal(await bulk.textContent(), 'Approve 3 selected');

    await setLists(page, { pending: { value: [item(12)] } });
    const before = (await listCalls(page)).length;
    await bulk.click();
    await s.locator('p.error.pre').waitFor();
    assert.deepEqual(await calls(page, 'approvals_approve_many'), [{ cmd: 'approvals_approve_many', args: { ids: [14, 12, 11] } }]);
    assert.equal(await s.locator('p.error.pre').innerText(), '#12: This was already sent.');
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 2, before);
    assert.deepEqual(await ticks(page), [false]);
    // The refusal line outlives the reload that followed it.
    await page.waitForTimeout(100);
    assert.equal(await s.locator('p.error.pre').innerText(), '#12: This was already sent.');
    await page.close();
  },

  async 'bulk approval: several refusals one per line; a failed call keeps the selection'() {
    const page = await openPage({
      pending: [item(3), item(2), item(1)],
      answers: { approvals_approve_many: { value: [[3, 'This was already skipped.'], [2, null], [1, 'This is being sent right now.']] } },
    });
    const s = section(page);
    await s.getByRole('button', { name: 'Select all' }).click();
    // #2 is sent; the two refused stay pending.
    await setLists(page, { pending: { value: [item(3), item(1)] } });
    await s.getByRole('button', { name: 'Approve 3 selected' }).click();
    await s.locator('p.error.pre').waitFor();
    assert.equal(await s.locator('p.error.pre').innerText(), '#3: This was already skipped.\n#1: This is being sent right now.');
    await s.getByRole('button', { name: 'Select all' }).waitFor();

    await page.evaluate(() => (window.__answers.approvals_approve_many = { error: 'database is locked' }));
    await s.getByRole('button', { name: 'Select all' }).click();
    await s.getByRole('button', { name: 'Approve 2 selected' }).click();
    await s.locator('p.error.pre', { hasText: 'database is locked' }).waitFor();
    assert.equal(await s.locator('p.error.pre').innerText(), 'database is locked');
    assert.deepEqual(await ticks(page), [true, true]);
    await page.close();
  },

  // Items decided elsewhere leave the list while their ids were ticked: the
  // count, "Select all"/"Select none" and the ids sent know only what is listed.
  async 'the selection counts only the items listed now'() {
    const page = await openPage({
      pending: [item(14), item(12), item(11)],
      answers: { approvals_approve_many: { value: [[14, null], [12, null]] } },
      clock: true,
    });
    try {
      const s = section(page);
      await pause(page);
      await s.getByRole('button', { name: 'Select all' }).click();
      await s.getByRole('button', { name: 'Approve 3 selected' }).waitFor();

      // #11 was approved on the phone; the 10-second reload drops it.
      await setLists(page, { pending: { value: [item(14), item(12)] } });
      await page.clock.runFor(10_000);
      await s.getByRole('button', { name: 'Approve 2 selected' }).waitFor();
      assert.equal(await s.getByRole('button', { name: 'Select none' }).count(), 1);

      // A send of #11 failed: it is pending again, and not ticked behind the owner's back.
      await setLists(page, { pending: { value: [item(14), item(12), item(11, { error: 'timeout' })] } });
      await page.clock.runFor(10_000);
      await card(page, 11).waitFor();
      assert.deepEqual(await ticks(page), [true, true, false]);
      assert.equal(await s.getByRole('button', { name: 'Select all' }).count(), 1);
      await s.getByRole('button', { name: 'Approve 2 selected' }).click();
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'approvals_approve_many'));
      assert.deepEqual((await calls(page, 'approvals_approve_many'))[0].args, { ids: [14, 12] });
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  async 'the job filter: reloads at once with the job id or null, and restarts the 10-second timer'() {
    const page = await openPage({ pending: [item(1)], clock: true });
    try {
      const s = section(page);
      const select = s.getByRole('combobox', { name: 'Show the items of' });
      await select.locator('option').nth(2).waitFor({ state: 'attached' });
      assert.deepEqual(await select.locator('option').allInnerTexts(), ['All jobs', 'Inbox triage', 'Invoice chasing']);
      assert.deepEqual(await select.locator('option').evaluateAll((o) => o.map((x) => x.value)), ['', 'inbox-triage', 'invoice-chasing']);
      await pause(page);
      await page.clock.runFor(10_000);
      const start = (await listCalls(page)).length;

      await page.clock.runFor(4_000);
      await select.selectOption('invoice-chasing');
      // Effects run after paint, which the paused clock holds back.
      await page.clock.runFor(50);
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 2, start);
      assert.deepEqual((await listCalls(page)).slice(start), [
        { status: 'pending', job: 'invoice-chasing' },
        { status: null, job: 'invoice-chasing' },
      ]);
      // The old timer would have fired 6 s after the change; the new one fires at 10 s.
      await page.clock.runFor(9_000);
      assert.equal((await listCalls(page)).length, start + 2);
      await page.clock.runFor(1_100);
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 4, start);
      assert.deepEqual((await listCalls(page)).slice(start + 2), [
        { status: 'pending', job: 'invoice-chasing' },
        { status: null, job: 'invoice-chasing' },
      ]);

      await select.selectOption('');
      await page.clock.runFor(50);
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 6, start);
      assert.deepEqual((await listCalls(page)).slice(start + 4), [{ status: 'pending', job: null }, { status: null, job: null }]);
    } finally {
      await done(page);
    }
  },

  async 'a slow answer for a job no longer chosen does not replace the list'() {
    const page = await openPage({ pending: [item(1)] });
    await page.evaluate(() => {
      const bridge = window.webkit.messageHandlers.tamsolix;
      const post = bridge.postMessage;
      window.__held = [];
      bridge.postMessage = (m) => {
        if (m.cmd !== 'approvals_list' || m.args.job !== 'invoice-chasing') return post(m);
        return new Promise((resolve) => window.__held.push(() => resolve(post(m))));
      };
    });
    const select = section(page).locator('select');
    await select.locator('option').nth(2).waitFor({ state: 'attached' });
    await select.selectOption('invoice-chasing');
    await page.waitForFunction(() => window.__held.length === 1);
    await select.selectOption('');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'approvals_list' && c.args.job === null).length >= 4);
    await setLists(page, { pending: { value: [item(5, { jobId: 'invoice-chasing' })] } });
    await page.evaluate(() => window.__held[0]());
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'approvals_list' && c.args.job === 'invoice-chasing'));
    await setLists(page, { pending: { value: [item(1)] } });
    await page.waitForTimeout(200);
    assert.deepEqual(await section(page).locator('.approval-head .meta').allInnerTexts(), ['#1 · expires in 7 days']);
    await page.close();
  },

  async 'a failed load keeps both lists and shows its text; the next good load clears it'() {
    const decided = item(5, { status: 'sent', decidedAt: ago(HOUR), decidedVia: 'app' });
    const page = await openPage({
      pending: [item(7), item(6)],
      all: [item(7), item(6), decided],
      answers: { jobs_list: { error: 'database is locked' } },
      clock: true,
    });
    try {
      const s = section(page);
      // Without the jobs list: only "All jobs", and job ids in place of names.
      assert.deepEqual(await s.locator('select option').allInnerTexts(), ['All jobs']);
      assert.equal(await card(page, 7).locator('b').innerText(), 'inbox-triage');
      await s.getByRole('button', { name: 'Recently decided' }).click();
      await s.locator('table.runs tr').first().waitFor();
      await pause(page);

      const table = [
        { name: 'first call fails', lists: { pending: { error: 'disk I/O error' } }, shown: 'disk I/O error', pending: 2, decided: 1 },
        { name: 'second call fails', lists: { pending: { value: [item(7)] }, all: { error: 'no such table: approvals' } }, shown: 'no such table: approvals', pending: 1, decided: 1 },
      ];
      for (const t of table) {
        await setLists(page, t.lists);
        await page.clock.runFor(10_000);
        await s.locator('p.error.pre', { hasText: t.shown }).waitFor();
        assert.equal(await s.locator('.approval').count(), t.pending, t.name);
        assert.equal(await s.locator('table.runs tr').count(), t.decided, t.name);
      }
      await setLists(page, { pending: { value: [] }, all: { value: [] } });
      await page.clock.runFor(10_000);
      await s.locator('text=Nothing is waiting.').waitFor();
      assert.equal(await s.locator('p.error').count(), 0);
      assert.equal(await s.locator('table.runs tr').count(), 0);
    } finally {
      await done(page);
    }
  },

  async 'recently decided: status, job and what was sent, who decided, at most 20 rows'() {
    const all = [
      item(40),
      item(39, { status: 'sent', decidedVia: 'app', decidedAt: '2026-03-05T14:07:00Z', createdAt: '2026-03-01T09:00:00Z' }),
      item(38, { status: 'rejected', subject: null, decidedVia: 'mcp', decidedAt: '2026-03-04T10:00:00Z' }),
      item(37, { status: 'expired', subject: null, toAddr: null, jobId: 'invoice-chasing', decidedAt: null, createdAt: '2026-02-20T08:30:00Z' }),
      item(36, { status: 'sending', decidedVia: 'phone', decidedAt: '2026-03-03T10:00:00Z' }),
      item(35, { status: 'sent', decidedVia: 'trust-rule', decidedAt: '2026-03-03T09:00:00Z' }),
      item(34, { status: 'sent', decidedVia: 'tamsolix', decidedAt: '2026-03-03T08:00:00Z' }),
    ];
    for (let id = 33; id >= 10; id--) all.push(item(id, { status: 'sent', decidedAt: '2026-03-01T08:00:00Z' }));
    const page = await openPage({ pending: [item(40)], all });
    const s = section(page);
    const toggle = s.getByRole('button', { name: 'Recently decided' });
    assert.equal(await s.locator('table.runs').count(), 0);
    await toggle.click();
    await s.getByRole('button', { name: 'Hide decided' }).waitFor();
    const rows = await s.locator('table.runs tr').evaluateAll((trs) =>
      trs.map((tr) => [...tr.children].map((td) => td.textContent)),
    );
    assert.equal(rows.length, 20);
    const expectDate = (ts) => page.evaluate((t) => new Date(t).toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' }), ts);
    assert.deepEqual(rows.slice(0, 6), [
      [await expectDate('2026-03-05T14:07:00Z'), 'Sent', 'Inbox triage: Subject 39 (in the app)'],
      [await expectDate('2026-03-04T10:00:00Z'), 'Skipped', 'Inbox triage: person38@example.org (mcp)'],
      [await expectDate('2026-02-20T08:30:00Z'), 'Expired', 'Invoice chasing: email'],
      [await expectDate('2026-03-03T10:00:00Z'), 'Sending', 'Inbox triage: Subject 36 (on your phone)'],
      [await expectDate('2026-03-03T09:00:00Z'), 'Sent', 'Inbox triage: Subject 35 (automatically)'],
      [await expectDate('2026-03-03T08:00:00Z'), 'Sent', 'Inbox triage: Subject 34 (tamsolix)'],
    ]);
    assert.equal(rows.at(-1)[2], 'Inbox triage: Subject 20');
    assert.equal(await s.locator('table.runs tr').nth(1).locator('td').nth(2).locator('span.meta').innerText(), ' (mcp)');
    assert.deepEqual(await s.locator('table.runs tr').first().locator('td').evaluateAll((tds) => tds.map((td) => td.className)), ['nowrap', 'nowrap', '']);
    await s.getByRole('button', { name: 'Hide decided' }).click();
    await toggle.waitFor();
    assert.equal(await s.locator('table.runs').count(), 0);
    await page.close();
  },

  async 'editing: survives the 10-second reload; a failed save keeps editing with the error; cancel restores'() {
    const body = 'Line one\nLine two';
    const page = await openPage({
      pending: [item(8, { body }), item(7, { body: null })],
      answers: { approvals_edit: { error: 'The text cannot be empty.' } },
      clock: true,
    });
    try {
      const c = card(page, 8);
      await c.getByRole('button', { name: 'Edit' }).click();
      const area = c.getByRole('textbox', { name: 'Text to send' });
      assert.equal(await area.inputValue(), body);
      // The text takes the focus: typing goes where the owner looks.
      await page.clock.runFor(50);
      assert.equal(await area.evaluate((el) => el === document.activeElement), true);
      assert.equal(await area.getAttribute('rows'), '5');
      assert.deepEqual(await c.locator('.row button').allInnerTexts(), ['Save text', 'Cancel']);
      await area.fill('   ');
      await pause(page);
      const before = (await listCalls(page)).length;
      await page.clock.runFor(10_000);
      await page.waitForFunction((n) => window.__calls.filter((x) => x.cmd === 'approvals_list').length >= n + 2, before);
      assert.equal(await area.inputValue(), '   ');

      await c.getByRole('button', { name: 'Save text' }).click();
      await c.locator('p.error').waitFor();
      assert.equal(await c.locator('p.error').innerText(), 'The text cannot be empty.');
      assert.equal(await area.inputValue(), '   ');
      assert.equal(await c.getByRole('button', { name: 'Save text' }).isEnabled(), true);
      assert.deepEqual(await calls(page, 'approvals_edit'), [{ cmd: 'approvals_edit', args: { id: 8, body: '   ' } }]);

      // Rows follow the text: lines + 1, at most 20.
      await area.fill(Array.from({ length: 7 }, (_, i) => `line ${i}`).join('\n'));
      assert.equal(await area.getAttribute('rows'), '8');
      await area.fill(Array.from({ length: 40 }, (_, i) => `line ${i}`).join('\n'));
      assert.equal(await area.getAttribute('rows'), '20');

      await c.getByRole('button', { name: 'Cancel' }).click();
      assert.equal(await c.locator('pre.body').innerText(), body);
      await c.getByRole('button', { name: 'Edit' }).click();
      assert.equal(await c.getByRole('textbox').inputValue(), body);
      await c.getByRole('button', { name: 'Cancel' }).click();

      // An item without a body edits from an empty text.
      await card(page, 7).getByRole('button', { name: 'Edit' }).click();
      assert.equal(await card(page, 7).getByRole('textbox').inputValue(), '');

      // A good save leaves editing and sends the text exactly as typed.
      await page.evaluate(() => (window.__answers.approvals_edit = { value: null }));
      await card(page, 7).getByRole('textbox').fill('  Dear Bo,\nyes.  ');
      await card(page, 7).getByRole('button', { name: 'Save text' }).click();
      // For a moment "Saved." stands where the buttons were: the second click
      // of a double click must not land on "Approve and send".
      await card(page, 7).getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
      assert.equal(await card(page, 7).locator('.row button').count(), 0);
      await page.clock.runFor(1_100);
      await card(page, 7).getByRole('button', { name: 'Edit' }).waitFor();
      assert.deepEqual((await calls(page, 'approvals_edit')).at(-1).args, { id: 7, body: '  Dear Bo,\nyes.  ' });
    } finally {
      await done(page);
    }
  },

  async 'card actions: busy while running, error under the card, reload after success and failure'() {
    const page = await openPage({
      pending: [item(9), item(8)],
      answers: { approvals_decide: { error: 'Telegram said: Forbidden' } },
    });
    // Hold approvals_decide until the case lets it answer.
    await page.evaluate(() => {
      const bridge = window.webkit.messageHandlers.tamsolix;
      const post = bridge.postMessage;
      bridge.postMessage = (m) => {
        if (m.cmd !== 'approvals_decide') return post(m);
        return new Promise((resolve) => (window.__release = () => resolve(post(m))));
      };
    });
    const c = card(page, 9);
    await c.getByRole('button', { name: 'Approve and send' }).click();
    await c.getByRole('button', { name: 'Sending…' }).waitFor();
    for (const b of await c.locator('.row button').all()) assert.equal(await b.isDisabled(), true);
    assert.equal(await card(page, 8).getByRole('button', { name: 'Approve and send' }).isEnabled(), true);
    const before = (await listCalls(page)).length;
    await page.evaluate(() => window.__release());
    await c.locator('p.error').waitFor();
    assert.equal(await c.locator('p.error').innerText(), 'Telegram said: Forbidden');
    await c.getByRole('button', { name: 'Approve and send' }).waitFor();
    assert.equal((await listCalls(page)).length >= before + 2, true);
    assert.deepEqual(await calls(page, 'approvals_decide'), [{ cmd: 'approvals_decide', args: { id: 9, action: 'approve' } }]);

    // A success clears the card's error; the decided item leaves with its card.
    await page.evaluate(() => (window.__answers.approvals_decide = { value: null }));
    await setLists(page, { pending: { value: [item(8)] } });
    await c.getByRole('button', { name: 'Skip' }).click();
    await page.evaluate(() => window.__release());
    await c.waitFor({ state: 'detached' });
    assert.deepEqual((await calls(page, 'approvals_decide')).at(-1).args, { id: 9, action: 'skip' });
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'a sent card keeps its place for a moment with "Sent to …", so the next card does not move under the pointer'() {
    const page = await openPage({
      pending: [item(9), item(8, { toAddr: null }), item(7), item(6)],
      answers: { approvals_decide: { value: null } },
      clock: true,
    });
    try {
      const s = section(page);
      const approve = (id) => card(page, id).getByRole('button', { name: 'Approve and send' });
      await approve(7).waitFor();
      await pause(page);
      // Every card in the window: the page never scrolls to one.
      await page.setViewportSize({ width: 1000, height: 1400 });
      await page.clock.runFor(50);
      const at = async (id) => (await approve(id).boundingBox()).y;
      const [y9, y8, y7] = [await at(9), await at(8), await at(7)];
      const box9 = await card(page, 9).boundingBox();

      // #9 is sent; the reload no longer lists it.
      await setLists(page, { pending: { value: [item(8, { toAddr: null }), item(7), item(6)] } });
      const before = (await listCalls(page)).length;
      await approve(9).click();
      const sent = s.getByRole('status').filter({ hasText: 'Sent to person9@example.org.' });
      await sent.waitFor();
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 2, before);
      assert.equal(await card(page, 9).count(), 0);
      assert.equal(await at(8), y8);
      assert.equal(await at(7), y7);
      // The line stands where the card stood, as tall as it was.
      assert.deepEqual(await s.locator('.approval', { has: page.getByText('Sent to person9@example.org.') }).boundingBox(), box9);

      // A second one while the first still holds its place; no address: "Sent.".
      await setLists(page, { pending: { value: [item(7), item(6)] } });
      await approve(8).click();
      await s.getByRole('status').filter({ hasText: /^Sent\.$/ }).waitFor();
      await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 4, before);
      assert.equal(await at(7), y7);
      assert.deepEqual(await s.getByRole('status').allInnerTexts(), ['Sent to person9@example.org.', 'Sent.']);

      // After the moment the lines keep their places while the pointer is in
      // the list; once it has been away 3 s they go and the rest moves up.
      await page.clock.runFor(4_100);
      await page.clock.runFor(50);
      assert.equal(await s.getByRole('status').count(), 2);
      assert.equal(await at(7), y7);
      await page.mouse.move(3, 3);
      await page.clock.runFor(3_100);
      await sent.waitFor({ state: 'detached' });
      assert.equal(await s.getByRole('status').count(), 0);
      assert.equal(await at(7), y9);
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  // A slow send: the reloads meanwhile no longer list the item (it is
  // `sending`), but its card stays, busy, exactly where it was; the answer
  // turns it into its line in the same place, a failure back into the card.
  async 'a card whose send is slow stays in its place, busy, through the reloads; then its line or its error'() {
    const page = await openPage({
      pending: [item(9), item(8), item(7)],
      answers: { approvals_decide: { value: null } },
      clock: true,
    });
    try {
      const s = section(page);
      await card(page, 7).waitFor();
      await pause(page);
      const boxes = async () => Promise.all([9, 8, 7].map(async (id) => (await card(page, id).boundingBox())?.y));
      const button = card(page, 9).getByRole('button', { name: 'Approve and send' });

      for (const outcome of ['fails', 'sent']) {
        const b = await button.boundingBox();
        await hold(page, 'approvals_decide');
        await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
        await page.waitForFunction(() => window.__held?.approvals_decide?.length === 1);
        const before = await boxes();
        await setLists(page, { pending: { value: [item(8), item(7)] } });
        const lists = (await listCalls(page)).length;
        await page.clock.runFor(10_000);
        await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= n + 2, lists);
        assert.equal(await card(page, 9).getByRole('button', { name: 'Sending…' }).isDisabled(), true, outcome);
        assert.deepEqual(await boxes(), before, outcome);
        // A second click where the owner clicked meets the busy card.
        await page.mouse.click(b.x + b.width / 2, b.y + b.height / 2);
        await page.clock.runFor(50);
        assert.equal(await page.evaluate(() => window.__held.approvals_decide.length), 1, outcome);
        assert.equal((await calls(page, 'approvals_decide')).length, outcome === 'fails' ? 0 : 1, outcome);

        if (outcome === 'fails') {
          await page.evaluate(() => (window.__answers.approvals_decide = { error: 'The mail server refused the login.' }));
          await setLists(page, { pending: { value: [item(9, { error: 'The mail server refused the login.' }), item(8), item(7)] } });
          await release(page, 'approvals_decide');
          await card(page, 9).locator('p.error').waitFor();
          assert.equal(await card(page, 9).locator('.warn').innerText(), 'Last attempt failed: The mail server refused the login.');
          await card(page, 9).getByRole('button', { name: 'Approve and send' }).waitFor();
          await page.evaluate(() => (window.__answers.approvals_decide = { value: null }));
        } else {
          await release(page, 'approvals_decide');
          const line = s.locator('.approval', { has: page.getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }) });
          await line.waitFor();
          assert.equal((await line.boundingBox()).y, before[0]);
          assert.deepEqual([(await card(page, 8).boundingBox()).y, (await card(page, 7).boundingBox()).y], before.slice(1));
        }
      }
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  // A double click, its second click fast (while the call runs) or slow
  // (after the answer and the reload): one call, and no other card moves, so
  // the second click never decides the next item.
  async 'a double click on a decision button decides one item and moves no other card'() {
    const asks = [
      { id: 5, client: 'Claude', tool: 'approve', summary: 'Approve and send #12', at: '2026-06-18T09:30:00+02:00' },
      { id: 6, client: 'Claude', tool: 'approve', summary: 'Approve and send #11', at: '2026-06-18T09:31:00+02:00' },
    ];
    // `others`: the places (cards, or the lines that stand for them) that must not move.
    const cards = ['item-8', 'item-7'];
    const buttons = [
      { name: 'Approve and send', cmd: 'approvals_decide', at: (p) => card(p, 9), others: cards },
      { name: 'Skip', cmd: 'approvals_decide', at: (p) => card(p, 9), others: cards },
      { name: 'Save text', cmd: 'approvals_edit', at: (p) => card(p, 9), others: cards, edit: true },
      { name: 'Allow', cmd: 'mcp_answer', at: (p) => p.locator('.card.ask').first(), others: ['ask-6', 'item-9'] },
      { name: "Don't allow", cmd: 'mcp_answer', at: (p) => p.locator('.card.ask').first(), others: ['ask-6', 'item-9'] },
      { name: 'Approve 3 selected', cmd: 'approvals_approve_many', at: (p) => section(p), others: ['item-9', ...cards], bulk: true },
    ];
    for (const b of buttons) {
      for (const second of ['fast', 'slow']) {
        const where = `${b.name}, ${second}`;
        const page = await openPage({
          pending: [item(9), item(8), item(7)],
          clock: true,
          answers: {
            mcp_asks: { value: asks },
            mcp_answer: { value: true },
            approvals_decide: { value: null },
            approvals_edit: { value: null },
            approvals_approve_many: { value: [[9, null], [8, null], [7, null]] },
          },
        });
        try {
          // Every card in view, so that the pointer reaches them.
          await page.setViewportSize({ width: 1000, height: 2400 });
          await page.locator('.card.ask').nth(1).waitFor();
          await card(page, 7).waitFor();
          if (b.edit) await card(page, 9).getByRole('button', { name: 'Edit' }).click();
          if (b.bulk) await section(page).getByRole('button', { name: 'Select all' }).click();
          await pause(page);
          await page.clock.runFor(50);
          const ys = async () => Promise.all(b.others.map(async (p) => (await page.locator(`[data-place="${p}"]`).boundingBox())?.y));
          const before = await ys();
          const box = await b.at(page).getByRole('button', { name: b.name, exact: true }).boundingBox();
          const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
          // What the call decided leaves the lists the reload reads.
          if (b.cmd === 'mcp_answer') await page.evaluate(() => (window.__answers.mcp_asks = { value: window.__answers.mcp_asks.value.slice(1) }));
          else if (b.bulk) await setLists(page, { pending: { value: [] } });
          else if (!b.edit) await setLists(page, { pending: { value: [item(8), item(7)] } });

          if (second === 'fast') {
            // The call answers only after the second click: until then the
            // card's buttons are off (an Allow of an approve ask sends a mail).
            await hold(page, b.cmd);
            await page.mouse.dblclick(x, y);
            await page.waitForFunction((c) => window.__held?.[c]?.length === 1, b.cmd);
            if (!b.bulk) {
              const off = await b.at(page).locator('.row button').evaluateAll((bs) => bs.map((x) => x.disabled));
              assert.deepEqual(off, off.map(() => true), where);
            }
            await release(page, b.cmd);
          } else {
            await page.mouse.click(x, y);
            await page.waitForFunction((c) => window.__calls.some((x) => x.cmd === c), b.cmd);
            await page.clock.runFor(250);
            await page.mouse.click(x, y);
          }
          await page.clock.runFor(250);
          const made = ['approvals_decide', 'approvals_edit', 'mcp_answer', 'approvals_approve_many'];
          const counts = await page.evaluate((m) => m.map((c) => window.__calls.filter((x) => x.cmd === c).length), made);
          assert.deepEqual(counts, made.map((c) => (c === b.cmd ? 1 : 0)), where);
          assert.deepEqual(await ys(), before, where);
          assert.deepEqual(page.errors, [], where);
        } finally {
          await done(page);
        }
      }
    }
  },

  // Sent from the keyboard: the focus stays where the card was (a second
  // Enter decides nothing), then goes to the next card's first button, and to
  // the heading once no card is left.
  async 'the focus after a send: the line, then the next card, then the heading'() {
    const page = await openPage({ pending: [item(9), item(8)], answers: { approvals_decide: { value: null } }, clock: true });
    try {
      await card(page, 8).waitFor();
      await pause(page);
      const focused = () =>
        page.evaluate(() => {
          const e = document.activeElement;
          return `${e.closest('[data-place]')?.dataset.place ?? e.tagName}:${e.tagName === 'BUTTON' ? e.textContent : ''}`;
        });
      await setLists(page, { pending: { value: [item(8)] } });
      await card(page, 9).getByRole('button', { name: 'Approve and send' }).focus();
      await page.keyboard.press('Enter');
      await section(page).getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).waitFor();
      await page.clock.runFor(50);
      assert.equal(await focused(), 'item-9:');
      await page.keyboard.press('Enter');
      await page.clock.runFor(4_100);
      assert.equal(await focused(), 'item-8:Approve and send');
      assert.equal((await calls(page, 'approvals_decide')).length, 1);

      await setLists(page, { pending: { value: [] } });
      await page.keyboard.press('Enter');
      await section(page).getByRole('status').filter({ hasText: 'Sent to person8@example.org.' }).waitFor();
      await page.clock.runFor(4_100);
      assert.equal(await focused(), 'H2:');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Waiting for your OK ');
    } finally {
      await done(page);
    }
  },

  // The owner's pointer rests on #8's "Approve and send" while a reload
  // brings a change above it, an ask comes or goes, or a line above has had
  // its moment. The button stays where it was, so the click decides #8 and
  // nothing else; at the top of the page and scrolled down.
  async 'nothing moves under the pointer: a reload, an ask that comes or goes, a line that has had its moment above'() {
    const ask = { id: 5, client: 'Claude', tool: 'run_job', summary: 'Run the job "Inbox triage" now', at: '2026-06-18T09:30:00+02:00' };
    const changes = [
      { name: 'adds an item above', lists: { pending: { value: [item(10), item(9), item(8), item(7)] } }, waiting: '1 new item: show' },
      {
        name: 'drops one above (decided on the phone)',
        lists: {
          pending: { value: [item(8), item(7)] },
          all: { value: [item(9, { status: 'sent', decidedVia: 'phone', decidedAt: ago(60_000) }), item(8), item(7)] },
        },
        line: 'Decided on the phone.',
      },
      {
        name: 'drops one above (expired)',
        lists: { pending: { value: [item(8), item(7)] }, all: { value: [item(9, { status: 'expired' }), item(8), item(7)] } },
        line: 'Expired.',
      },
      { name: 'shows an ask above', asks: [ask] },
      { name: 'an ask above is withdrawn', startAsks: [ask], asks: [], askLine: 'No longer waiting.' },
      {
        name: "an answered ask's line above has had its moment",
        startAsks: [ask],
        asks: [],
        before: (page) => page.locator('.card.ask').getByRole('button', { name: 'Allow', exact: true }),
        askLine: 'Allowed.',
      },
      {
        name: 'an own line above has had its moment',
        lists: { pending: { value: [item(8), item(7)] } },
        before: (page) => card(page, 9).getByRole('button', { name: 'Approve and send' }),
        line: 'Sent to person9@example.org.',
        decided: [{ id: 9, action: 'approve' }],
      },
    ];
    // Every row runs; the failures are told together.
    const failures = [];
    for (const where of ['top', 'scrolled']) {
      for (const c of changes) {
        const name = `${c.name}, ${where}`;
        const page = await openPage({
          pending: [item(9), item(8), item(7)],
          clock: true,
          answers: { approvals_decide: { value: null }, mcp_asks: { value: c.startAsks ?? [] }, mcp_answer: { value: true } },
        });
        try {
          // Tall enough that #8 is in the window below an ask at the top.
          await page.setViewportSize({ width: 1000, height: 1000 });
          await card(page, 7).waitFor();
          if (c.startAsks) await page.locator('.card.ask').waitFor();
          await pause(page);
          await page.clock.runFor(50);
          if (c.lists) await setLists(page, c.lists);
          if (c.asks) await page.evaluate((a) => (window.__answers.mcp_asks = { value: a }), c.asks);
          // Decided from the keys just before, the page at its top (a key
          // decides only a button in view): its line stands above.
          if (c.before) {
            await c.before(page).focus();
            await page.keyboard.press('Enter');
            await page.clock.runFor(50);
          }
          if (where === 'scrolled') {
            await page.evaluate(() => window.scrollTo(0, document.querySelector('[data-place="item-9"]').getBoundingClientRect().top + window.scrollY - 60));
            await page.clock.runFor(50);
          }
          const scrolled = await page.evaluate(() => window.scrollY);
          assert.equal(scrolled > 0, where === 'scrolled', name);
          const box = await card(page, 8).getByRole('button', { name: 'Approve and send' }).boundingBox();
          const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
          await page.mouse.move(x, y);
          const lists = (await listCalls(page)).length;
          await page.clock.runFor(10_000);
          await page.waitForFunction((n) => window.__calls.filter((x) => x.cmd === 'approvals_list').length >= n + 2, lists);
          await page.clock.runFor(50);

          const under = await page.evaluate(([x, y]) => {
            const b = document.elementFromPoint(x, y)?.closest('button');
            return b ? `${b.closest('[data-place]')?.dataset.place}:${b.textContent}` : null;
          }, [x, y]);
          assert.equal(under, 'item-8:Approve and send', name);
          assert.deepEqual(await card(page, 8).getByRole('button', { name: 'Approve and send' }).boundingBox(), box, name);
          if (c.line) assert.equal(await page.locator('[data-place="item-9"]').innerText(), c.line, name);
          if (c.waiting) {
            assert.equal(await section(page).locator('.new-items').innerText(), c.waiting, name);
            assert.equal(await card(page, 10).count(), 0, name);
          }
          if (c.asks) assert.equal(await page.locator('.card.ask').count(), 1, name);
          if (c.askLine) assert.equal(await page.locator('[data-place="ask-5"]').innerText(), c.askLine, name);

          await page.mouse.click(x, y);
          await page.clock.runFor(50);
          const decided = [...(c.decided ?? []), { id: 8, action: 'approve' }];
          await page.waitForFunction((n) => window.__calls.filter((x) => x.cmd === 'approvals_decide').length >= n, decided.length);
          assert.deepEqual((await calls(page, 'approvals_decide')).map((x) => x.args), decided, name);
          assert.deepEqual(page.errors, [], name);
        } catch (e) {
          failures.push(rowFailure(name, e));
        } finally {
          await done(page);
        }
      }
    }
    assert.deepEqual(failures, []);
  },

  // The owner's own "Sent to …" line keeps its place past its moment while
  // the pointer rests in the list, so the next card never slides under it.
  // A change the list cannot hold still (an item's text edited elsewhere
  // makes the card above taller) moves a button under the resting pointer:
  // its click decides nothing and says so beside the pointer; once the
  // pointer has moved, a click decides. Keys are not aimed and always count.
  async 'a resting pointer\'s click on a decision button that moved under it decides nothing and says so'() {
    const page = await openPage({ pending: [item(9), item(8), item(7)], clock: true, answers: { approvals_decide: { value: null } } });
    try {
      const approve = (id) => card(page, id).getByRole('button', { name: 'Approve and send' });
      const decides = async () => (await calls(page, 'approvals_decide')).map((x) => x.args);
      await page.setViewportSize({ width: 1000, height: 1400 });
      await card(page, 7).waitFor();
      await pause(page);
      await page.clock.runFor(50);
      const box = await approve(9).boundingBox();
      const box8 = await approve(8).boundingBox();
      const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
      await setLists(page, { pending: { value: [item(8), item(7)] } });
      await page.mouse.click(x, y);
      await section(page).getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).waitFor();
      await page.clock.runFor(4_100);
      await page.clock.runFor(10_000);
      assert.equal(await section(page).getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).count(), 1);
      assert.deepEqual(await approve(8).boundingBox(), box8);
      await page.mouse.down();
      await page.mouse.up();
      await page.clock.runFor(50);
      assert.deepEqual(await decides(), [{ id: 9, action: 'approve' }]);

      // #8's text grows by a line: #7's button slides down under the pointer.
      const b7 = await approve(7).boundingBox();
      const aim = [b7.x + b7.width / 2, b7.y + b7.height - 4];
      await page.mouse.move(aim[0], aim[1]);
      await setLists(page, { pending: { value: [item(8, { body: 'Body of 8\nand one more line' }), item(7)] } });
      await page.clock.runFor(10_000);
      await page.clock.runFor(50);
      const moved = await approve(7).boundingBox();
      assert.ok(moved.y > b7.y && moved.y < aim[1] && aim[1] < moved.y + moved.height, JSON.stringify({ b7, moved }));
      await page.mouse.down();
      await page.mouse.up();
      await page.clock.runFor(50);
      assert.deepEqual(await decides(), [{ id: 9, action: 'approve' }]);
      const note = page.getByRole('status').filter({
        hasText: 'The list moved: this is now Approve and send for the mail to person7@example.org (#7). Click again to send it.',
      });
      assert.equal(await note.count(), 1);
      // Beside the pointer, and nothing on the page moved for it.
      assert.deepEqual(await approve(7).boundingBox(), moved);
      await page.clock.runFor(2_100);
      assert.equal(await note.count(), 0);

      await page.mouse.move(aim[0] + 1, aim[1]);
      await page.mouse.down();
      await page.mouse.up();
      await page.clock.runFor(50);
      assert.deepEqual(await decides(), [{ id: 9, action: 'approve' }, { id: 7, action: 'approve' }]);

      // From the keys: a card that moved counts all the same.
      await setLists(page, { pending: { value: [item(8, { body: 'Body of 8' })] } });
      await page.clock.runFor(10_000);
      await page.clock.runFor(50);
      await card(page, 8).getByRole('button', { name: 'Skip' }).focus();
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual((await decides()).at(-1), { id: 8, action: 'skip' });
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  // The ordinary cases around the waiting: the first load and a list the
  // owner is away from take every item at once, newest first.
  async 'new items wait while the owner is at the list; they come in on "show", or once the pointer has been away 3 s'() {
    const page = await openPage({ pending: [item(9), item(8)], clock: true });
    try {
      const s = section(page);
      const places = () => s.locator('[data-place]').evaluateAll((es) => es.map((e) => e.dataset.place));
      const notice = s.locator('.new-items');
      await card(page, 8).waitFor();
      await pause(page);
      assert.deepEqual(await places(), ['item-9', 'item-8']);
      assert.equal(await notice.isVisible(), false);
      const reload = async () => {
        const n = (await listCalls(page)).length;
        await page.clock.runFor(10_000);
        await page.waitForFunction((n) => window.__calls.filter((x) => x.cmd === 'approvals_list').length >= n + 2, n);
        await page.clock.runFor(50);
      };

      // Away from the list (the pointer in the page's corner): at once.
      await page.mouse.move(2, 2);
      await setLists(page, { pending: { value: [item(10), item(9), item(8)] } });
      await reload();
      assert.deepEqual(await places(), ['item-10', 'item-9', 'item-8']);

      // At the list: #11 waits behind the heading row's line; the count knows it.
      const aim = await card(page, 9).getByRole('button', { name: 'Edit' }).boundingBox();
      await page.mouse.move(aim.x + 5, aim.y + 5);
      await setLists(page, { pending: { value: [item(11), item(10), item(9), item(8)] } });
      await reload();
      assert.deepEqual(await places(), ['item-10', 'item-9', 'item-8']);
      assert.equal(await notice.innerText(), '1 new item: show');
      assert.equal(await s.locator('h2 .count').innerText(), '4');
      // What is not shown cannot be ticked.
      await s.getByRole('button', { name: 'Select all' }).click();
      await s.getByRole('button', { name: 'Approve 3 selected' }).waitFor();
      await notice.getByRole('button', { name: 'show' }).click();
      await page.clock.runFor(50);
      assert.deepEqual(await places(), ['item-11', 'item-10', 'item-9', 'item-8']);
      assert.equal(await notice.isVisible(), false);

      // Two more while at the list; the pointer leaves and the focus with it.
      await page.mouse.move(aim.x + 5, aim.y + 5);
      await setLists(page, { pending: { value: [item(13), item(12), item(11), item(10), item(9), item(8)] } });
      await reload();
      assert.equal(await notice.innerText(), '2 new items: show');
      await page.mouse.click(2, 2);
      await page.clock.runFor(2_900);
      assert.deepEqual((await places()).slice(0, 2), ['item-11', 'item-10']);
      await page.clock.runFor(200);
      assert.deepEqual((await places()).slice(0, 2), ['item-13', 'item-12']);
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  // Approved with a click, then the owner leaves the list, or clicks the
  // page's margin: the focus the program then moves to the next card does
  // not keep the list as the owner's. The line goes, and a new item is laid
  // out at once.
  async 'after a click approval the list counts as left once the pointer has'() {
    for (const how of ['moves out', 'clicks the margin']) {
      const page = await openPage({ pending: [item(9), item(8)], clock: true, answers: { approvals_decide: { value: null } } });
      try {
        const s = section(page);
        const places = () => s.locator('[data-place]').evaluateAll((es) => es.map((e) => e.dataset.place));
        await page.setViewportSize({ width: 1000, height: 1400 });
        await card(page, 8).waitFor();
        await pause(page);
        await setLists(page, { pending: { value: [item(8)] } });
        await card(page, 9).getByRole('button', { name: 'Approve and send' }).click();
        const line = s.getByRole('status').filter({ hasText: 'Sent to person9@example.org.' });
        await line.waitFor();
        if (how === 'moves out') await page.mouse.move(3, 3);
        else await page.mouse.click(3, 3);
        await page.clock.runFor(4_100);
        await page.clock.runFor(3_100);
        assert.equal(await line.count(), 0, how);
        await setLists(page, { pending: { value: [item(10), item(8)] } });
        await page.clock.runFor(10_000);
        await page.clock.runFor(50);
        assert.deepEqual(await places(), ['item-10', 'item-8'], how);
        assert.equal(await s.locator('.new-items').isVisible(), false, how);
        assert.deepEqual(page.errors, [], how);
      } finally {
        await done(page);
      }
    }
  },

  // The owner is below the list: the pointer on a job's "Run now", or the
  // focus on "Export my data". Whatever the list does meanwhile, nothing
  // below it moves on the screen, and the click runs the job.
  async 'with the owner below the list, nothing below it moves while items come and go'() {
    const ask = { id: 5, client: 'Claude', tool: 'run_job', summary: 'Run the job "Inbox triage" now', at: '2026-06-18T09:30:00+02:00' };
    const changes = [
      { name: 'two new items come', lists: { pending: { value: [item(12), item(11), item(10), item(9)] } } },
      { name: 'an item leaves', lists: { pending: { value: [item(9)] } } },
      { name: 'an ask comes', asks: [ask] },
      { name: 'an own line has had its moment', own: true, lists: { pending: { value: [item(9)] } } },
    ];
    const owners = [
      { name: 'pointer on "Run now"', target: (page) => page.getByRole('button', { name: 'Run now' }).first(), pointer: true },
      { name: 'focus on "Export my data"', target: (page) => page.getByRole('button', { name: 'Export my data' }), pointer: false },
    ];
    const failures = [];
    for (const o of owners) {
      for (const c of changes) {
        const name = `${o.name}: ${c.name}`;
        const page = await openPage({
          pending: [item(10), item(9)],
          clock: true,
          answers: { approvals_decide: { value: null }, job_run_now: { value: null } },
        });
        try {
          await page.setViewportSize({ width: 1000, height: 700 });
          await card(page, 9).waitFor();
          await o.target(page).waitFor();
          await pause(page);
          await page.clock.runFor(50);
          if (c.own) {
            await card(page, 10).getByRole('button', { name: 'Approve and send' }).focus();
            await page.keyboard.press('Enter');
            await page.clock.runFor(50);
          }
          await o.target(page).evaluate((b) => b.scrollIntoView({ block: 'center' }));
          await page.clock.runFor(50);
          const box = await o.target(page).boundingBox();
          const [x, y] = [box.x + box.width / 2, box.y + box.height / 2];
          if (o.pointer) await page.mouse.move(x, y);
          else await o.target(page).focus();
          if (c.lists) await setLists(page, c.lists);
          if (c.asks) await page.evaluate((a) => (window.__answers.mcp_asks = { value: a }), c.asks);
          await page.clock.runFor(10_000);
          await page.clock.runFor(50);
          assert.deepEqual(await o.target(page).boundingBox(), box, name);
          if (o.pointer) {
            await page.mouse.down();
            await page.mouse.up();
            await page.clock.runFor(50);
            assert.equal((await calls(page, 'job_run_now')).length, 1, name);
            assert.equal((await calls(page, 'approvals_decide')).length, c.own ? 1 : 0, name);
          }
          assert.deepEqual(page.errors, [], name);
        } catch (e) {
          failures.push(rowFailure(name, e));
        } finally {
          await done(page);
        }
      }
    }
    assert.deepEqual(failures, []);
  },

  // A decision the back end refused, with a reload that no longer lists the
  // item: the card's place keeps a line with the refusal, through the
  // reloads, until the owner has acted in the list again and left it.
  async 'a refused decision keeps its place with the reason, until the owner has read it'() {
    const table = [
      { why: 'This was already skipped.', button: 'Approve and send', line: 'Not sent: this was already skipped.' },
      { why: 'This expired after 7 days without an answer.', button: 'Approve and send', line: 'Not sent: this expired after 7 days without an answer.' },
      { why: 'This was already sent.', button: 'Approve and send', line: 'Not sent: this was already sent.' },
      { why: 'This is being sent right now.', button: 'Approve and send', line: 'Already being sent: this is going out right now.' },
      { why: 'This was already sent.', button: 'Skip', line: 'Not skipped: this was already sent.' },
    ];
    for (const t of table) {
      const name = `${t.button}: ${t.why}`;
      const page = await openPage({ pending: [item(9), item(8), item(7)], clock: true, answers: { approvals_decide: { error: t.why } } });
      try {
        await card(page, 7).waitFor();
        await pause(page);
        await page.clock.runFor(50);
        const box9 = await card(page, 9).boundingBox();
        const ys = async () => Promise.all([8, 7].map(async (id) => (await card(page, id).boundingBox()).y));
        const before = await ys();
        await setLists(page, { pending: { value: [item(8), item(7)] } });
        await card(page, 9).getByRole('button', { name: t.button }).click();
        const line = page.locator('[data-place="item-9"]');
        await line.getByRole('status').filter({ hasText: t.line }).waitFor();
        assert.equal(await line.getByRole('status').getAttribute('class'), 'error', name);
        assert.deepEqual(await line.boundingBox(), box9, name);
        assert.deepEqual(await ys(), before, name);

        // Still there after the next reload and well past an own line's moment.
        await page.clock.runFor(10_000);
        await page.clock.runFor(50);
        assert.equal(await line.innerText(), t.line, name);
        // The owner acts in the list, then leaves it: the line goes.
        await card(page, 8).getByRole('checkbox').check();
        await page.mouse.click(2, 2);
        await page.clock.runFor(3_100);
        await line.waitFor({ state: 'detached' });
        assert.equal((await card(page, 8).boundingBox()).y, box9.y, name);
        assert.deepEqual(page.errors, [], name);
      } finally {
        await done(page);
      }
    }
  },

  // #10 approved from the keyboard, #9 1.5 s later while #10's line stands,
  // its send slow. When #10's moment has passed, its line keeps its place
  // (the owner is at the list), #9 stays before #8, and the focus goes to
  // #8's button (the next card that can be decided), not the heading.
  async 'two approvals 1.5 s apart, the second slow: the places keep their order and the focus goes to a card that can be decided'() {
    const page = await openPage({ pending: [item(10), item(9), item(8), item(7)], clock: true, answers: { approvals_decide: { value: null } } });
    try {
      const s = section(page);
      const places = () => s.locator('[data-place]').evaluateAll((es) => es.map((e) => e.dataset.place));
      const focused = () =>
        page.evaluate(() => {
          const e = document.activeElement;
          return `${e.closest('[data-place]')?.dataset.place ?? e.tagName}:${e.tagName === 'BUTTON' ? e.textContent : ''}`;
        });
      await card(page, 7).waitFor();
      await pause(page);
      await setLists(page, { pending: { value: [item(9), item(8), item(7)] } });
      await card(page, 10).getByRole('button', { name: 'Approve and send' }).focus();
      await page.keyboard.press('Enter');
      await s.getByRole('status').filter({ hasText: 'Sent to person10@example.org.' }).waitFor();
      await page.clock.runFor(1_500);

      await hold(page, 'approvals_decide');
      await setLists(page, { pending: { value: [item(8), item(7)] } });
      await card(page, 9).getByRole('button', { name: 'Approve and send' }).dispatchEvent('click');
      await page.waitForFunction(() => window.__held?.approvals_decide?.length === 1);
      await card(page, 9).getByRole('button', { name: 'Sending…' }).waitFor();
      assert.equal(await focused(), 'item-10:');

      // #10's moment passes: the owner is still at the list (with the keys),
      // so its line keeps its place; the focus moves on.
      await page.clock.runFor(2_650);
      assert.deepEqual(await places(), ['item-10', 'item-9', 'item-8', 'item-7']);
      assert.equal(await focused(), 'item-8:Approve and send');

      // #9's answer: its line in its place; the focus stays where it went.
      await release(page, 'approvals_decide');
      await s.getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).waitFor();
      await page.clock.runFor(50);
      assert.deepEqual(await places(), ['item-10', 'item-9', 'item-8', 'item-7']);
      assert.equal(await focused(), 'item-8:Approve and send');
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  // Only #9's own send is running when the bulk approval of #9 and #8 answers
  // (#9 refused as being sent): #9 stays its busy card in its place, and its
  // own answer then shows its "Sent to …" line there.
  async 'a bulk approval that takes in a card whose own send runs keeps that card held until its own answer'() {
    const page = await openPage({
      pending: [item(9), item(8)],
      clock: true,
      answers: { approvals_decide: { value: null }, approvals_approve_many: { value: [[9, 'This is being sent right now.'], [8, null]] } },
    });
    try {
      const s = section(page);
      await card(page, 8).waitFor();
      await s.getByRole('button', { name: 'Select all' }).click();
      await pause(page);
      await page.clock.runFor(50);
      const y9 = (await card(page, 9).boundingBox()).y;
      await hold(page, 'approvals_decide');
      await card(page, 9).getByRole('button', { name: 'Approve and send' }).click();
      await page.waitForFunction(() => window.__held?.approvals_decide?.length === 1);
      await setLists(page, { pending: { value: [] } });
      await s.getByRole('button', { name: 'Approve 2 selected' }).click();
      await s.getByRole('status').filter({ hasText: 'Sent to person8@example.org.' }).waitFor();
      await page.clock.runFor(50);
      assert.equal(await card(page, 9).getByRole('button', { name: 'Sending…' }).isDisabled(), true);
      assert.equal((await card(page, 9).boundingBox()).y, y9);

      await release(page, 'approvals_decide');
      const line = s.locator('[data-place="item-9"]');
      await line.getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).waitFor();
      assert.equal((await line.boundingBox()).y, y9);
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  async 'at 500 px a long address and an unbroken subject wrap inside the card'() {
    const page = await openPage({ pending: [item(3, { toAddr: `${'x'.repeat(61)}@example.org`, subject: 'S'.repeat(93) })] });
    try {
      await page.setViewportSize({ width: 500, height: 800 });
      await card(page, 3).waitFor();
      assert.equal((await card(page, 3).locator('p.meta').innerText()).length, 'To: '.length + 73);
      assert.equal(await page.evaluate(() => document.documentElement.scrollWidth), 500);
    } finally {
      await page.close();
    }
  },

  // The card's foot reaches below the window; the line that takes its focus
  // stands where it stood, and the page does not scroll to it.
  async 'the line that takes a sent card\'s focus does not scroll the page'() {
    const page = await openPage({ pending: [item(9), item(8), item(7), item(6)], clock: true, answers: { approvals_decide: { value: null } } });
    try {
      // Short enough that #9's button sits near the window's foot after a scroll.
      await page.setViewportSize({ width: 1000, height: 400 });
      await card(page, 8).waitFor();
      await pause(page);
      await card(page, 9).getByRole('button', { name: 'Approve and send' }).focus();
      await page.evaluate(() => {
        const b = document.querySelector('[data-place="item-9"] button.primary').getBoundingClientRect();
        window.scrollBy(0, b.bottom - window.innerHeight + 2);
      });
      await page.clock.runFor(50);
      const before = await page.evaluate(() => window.scrollY);
      assert.equal(await page.evaluate(() => document.querySelector('[data-place="item-9"]').getBoundingClientRect().bottom > window.innerHeight), true);
      await setLists(page, { pending: { value: [item(8), item(7), item(6)] } });
      await page.keyboard.press('Enter');
      await section(page).getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).waitFor();
      await page.clock.runFor(50);
      assert.equal(await page.evaluate(() => document.activeElement.dataset.place), 'item-9');
      assert.equal(await page.evaluate(() => window.scrollY), before);
    } finally {
      await done(page);
    }
  },

  async '"Approve N selected" is off while its call runs: a second click sends nothing'() {
    const page = await openPage({
      pending: [item(2), item(1)],
      answers: { approvals_approve_many: { value: [[2, null], [1, null]] } },
    });
    const s = section(page);
    await s.getByRole('button', { name: 'Select all' }).click();
    const bulk = s.getByRole('button', { name: 'Approve 2 selected' });
    await hold(page, 'approvals_approve_many');
    await bulk.click();
    await page.waitForFunction(() => window.__held.approvals_approve_many?.length === 1);
    assert.equal(await bulk.isDisabled(), true);
    // A click that comes anyway (the pointer is still there) does nothing.
    await bulk.evaluate((b) => b.click());
    await page.waitForTimeout(100);
    assert.equal(await page.evaluate(() => window.__held.approvals_approve_many.length), 1);
    await setLists(page, { pending: { value: [] } });
    await release(page, 'approvals_approve_many');
    await s.locator('p.meta', { hasText: 'Nothing is waiting.' }).waitFor();
    assert.equal((await calls(page, 'approvals_approve_many')).length, 1);
    await page.close();
  },

  async 'the section stops its timer when it leaves the page'() {
    const page = await openPage({ pending: [item(1)], answers: { wizard_set_done: { value: null } }, clock: true });
    try {
      await page.getByRole('button', { name: 'Run setup again' }).click();
      await page.locator('.shell-top').waitFor({ state: 'attached' });
      await section(page).waitFor({ state: 'detached' });
      await pause(page);
      await page.clock.runFor(100);
      const lists = (await listCalls(page)).length;
      const asks = (await calls(page, 'mcp_asks')).length;
      await page.clock.runFor(30_000);
      assert.equal((await listCalls(page)).length, lists);
      // The asks cards stay above the wizard and keep reading.
      assert.equal((await calls(page, 'mcp_asks')).length >= asks + 9, true);
    } finally {
      await done(page);
    }
  },

  async 'asks: one card per ask, two-line summary, Allow and Don\'t allow, gone at the re-read'() {
    const asks = [
      { id: 5, client: 'Claude', tool: 'approve', summary: 'Approve and send #12\nTo: anna@example.org', at: '2026-06-18T09:30:00+02:00' },
      { id: 7, client: 'Claude Code', tool: 'run_job', summary: 'Run the job "Inbox triage" now', at: '2026-06-18T09:31:00+02:00' },
    ];
    // On the controlled clock: the 3-second read never falls between the
    // counts below.
    const page = await openPage({ clock: true, answers: { mcp_asks: { value: asks }, mcp_answer: { value: true } } });
    try {
      const cards = page.locator('section.card.ask');
      await cards.nth(1).waitFor();
      await pause(page);
      assert.deepEqual(await cards.locator('h2').allInnerTexts(), ['Claude asks', 'Claude Code asks']);
      assert.equal(await cards.first().locator('p.pre').innerText(), 'Approve and send #12\nTo: anna@example.org');
      assert.deepEqual(await cards.first().locator('.row').evaluate((r) => [...r.children].map((c) => c.textContent)),
        ['Allow', "Don't allow", "Unanswered after 10 minutes counts as Don't allow."]);
      assert.equal(await cards.first().locator('.row .meta').count(), 1);
      // The asks sit after the core line and before the approvals section.
      const order = await page.evaluate(() => [...document.querySelector('main.shell').children].map((e) => e.className || e.tagName));
      assert.deepEqual(order.slice(2, 5), ['meta', 'card ask', 'card ask']);
      assert.equal(await page.locator('section.card.ask + section.card.ask + section.card').locator('h2').innerText(), 'Waiting for your OK');

      await page.evaluate(() => (window.__answers.mcp_asks = { value: [window.__answers.mcp_asks.value[1]] }));
      const reads = (await calls(page, 'mcp_asks')).length;
      await cards.first().getByRole('button', { name: 'Allow', exact: true }).click();
      await page.waitForFunction(() => document.querySelectorAll('section.card.ask').length === 1);
      // For a moment a line stands where the card was.
      assert.equal(await page.locator('[data-place="ask-5"]').innerText(), 'Allowed.');
      assert.deepEqual(await calls(page, 'mcp_answer'), [{ cmd: 'mcp_answer', args: { id: 5, allow: true } }]);
      assert.equal((await calls(page, 'mcp_asks')).length, reads + 1);

      await cards.first().getByRole('button', { name: "Don't allow" }).click();
      await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'mcp_answer').length === 2);
      assert.deepEqual((await calls(page, 'mcp_answer'))[1].args, { id: 7, allow: false });
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }
  },

  async 'asks: none waiting shows no card; read every 3 s and at once on mcp-ask; a failed read keeps the cards'() {
    const page = await openPage({ clock: true });
    try {
      await page.waitForFunction(() => window.__listeners.some((l) => l.event === 'mcp-ask'));
      const listen = (await calls(page, 'shell:event.listen')).find((c) => c.args.event === 'mcp-ask');
      assert.deepEqual(listen.args.target, { kind: 'Any' });
      assert.equal(await page.locator('.card.ask').count(), 0);
      await pause(page);
      const first = (await calls(page, 'mcp_asks')).length;
      await page.clock.runFor(3_000);
      assert.equal((await calls(page, 'mcp_asks')).length, first + 1);

      // An assistant asks: read at once, without waiting for the timer.
      await page.evaluate(() => {
        window.__answers.mcp_asks = { value: [{ id: 1, client: 'An AI assistant', tool: 'skip', summary: 'Skip #4', at: '2026-06-18T09:30:00+00:00' }] };
        window.__emit('mcp-ask');
      });
      await page.locator('.card.ask').waitFor();
      assert.equal((await calls(page, 'mcp_asks')).length, first + 2);
      assert.equal(await page.locator('.card.ask h2').innerText(), 'An AI assistant asks');

      await page.evaluate(() => (window.__answers.mcp_asks = { error: 'Command mcp_asks not ready' }));
      await page.clock.runFor(3_000);
      assert.equal((await calls(page, 'mcp_asks')).length, first + 3);
      assert.equal(await page.locator('.card.ask').count(), 1);
      assert.equal(await page.locator('.card.ask .error').count(), 0);
    } finally {
      await done(page);
    }
  },

  async 'asks: the subscription ends when the cards leave the page'() {
    const page = await openPage({ answers: { wizard_set_done: { value: null } } });
    await page.waitForFunction(() => window.__listeners.some((l) => l.event === 'mcp-ask'));
    await page.getByRole('button', { name: 'Run setup again' }).click();
    await page.getByRole('button', { name: 'Skip setup' }).waitFor();
    // The main page's cards unsubscribe; the cards above the wizard subscribe anew.
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'shell:event.unlisten' && c.args.event === 'mcp-ask'));
    await page.waitForFunction(() => window.__listeners.filter((l) => l.event === 'mcp-ask').length === 1);
    const listens = (await calls(page, 'shell:event.listen')).filter((c) => c.args.event === 'mcp-ask');
    assert.equal(listens.length, 2);
    await page.close();
  },
};
