// A pointer's click decides only what the owner aimed at, whatever moved on
// the page since the pointer came to rest. Generated: seeded random
// sequences of the page's changes on the controlled clock, each followed by
// a click that does not move the pointer. Reproduce a failure with the seed
// it prints: AIM_SEED=<seed> AIM_SEQUENCES=1 node tests/browser/run.mjs DIST aim.cases.mjs
import assert from 'node:assert/strict';
import { calls } from './harness.mjs';
import { item, openPage, section, card, setLists, pause, done } from './approvals.page.mjs';

const SEED = Number(process.env.AIM_SEED ?? 1_000);
const SEQUENCES = Number(process.env.AIM_SEQUENCES ?? 15);
const STEPS = 9;

// A small seeded generator (mulberry32): the same seed, the same sequence.
function random(seed) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const pick = (list) => list[int(0, list.length - 1)];
  return { next, int, pick, chance: (p) => next() < p };
}

const body = (r, id) => Array.from({ length: r.int(1, 6) }, (_, i) => `Line ${i + 1} of ${id}`).join('\n');
const ask = (id) => ({ id, client: 'Claude', tool: 'approve', summary: `Approve and send #${id}`, at: '2026-06-18T09:30:00+02:00' });

// What a decision button decides: the command and its arguments.
function decisionOf(under) {
  if (!under?.place) return null;
  const [kind, id] = under.place.split('-');
  const n = Number(id);
  if (kind === 'item' && under.label === 'Approve and send') return { cmd: 'approvals_decide', args: { id: n, action: 'approve' } };
  if (kind === 'item' && under.label === 'Skip') return { cmd: 'approvals_decide', args: { id: n, action: 'skip' } };
  if (kind === 'ask' && under.label === 'Allow') return { cmd: 'mcp_answer', args: { id: n, allow: true } };
  if (kind === 'ask' && under.label === "Don't allow") return { cmd: 'mcp_answer', args: { id: n, allow: false } };
  return null;
}

const underPointer = (page, [x, y]) =>
  page.evaluate(([x, y]) => {
    const b = document.elementFromPoint(x, y)?.closest('button');
    return b ? { label: b.textContent, place: b.closest('[data-place]')?.dataset.place ?? null, disabled: b.disabled } : null;
  }, [x, y]);

// Every enabled button in the window, with a point inside it; the decision
// buttons and the others (Edit, Run now, the filter's links, the footer).
const buttonsInView = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('button')]
      .filter((b) => !b.disabled)
      .map((b) => ({ label: b.textContent, r: b.getBoundingClientRect() }))
      .filter(({ r }) => r.width > 4 && r.top >= 0 && r.bottom <= innerHeight)
      .map(({ label, r }) => ({ label, box: [r.left + 2, r.top + 2, r.width - 4, r.height - 4] })),
  );

const decisionLabels = new Set(['Approve and send', 'Skip', 'Allow', "Don't allow"]);

async function sequence(seed) {
  const r = random(seed);
  const log = [];
  let nextId = 200;
  let nextAsk = 50;
  const pending = Array.from({ length: r.int(3, 7) }, () => item(nextId++, {}));
  for (const i of pending) i.body = body(r, i.id);
  pending.reverse();
  let asks = Array.from({ length: r.int(0, 2) }, () => ask(nextAsk++));
  const gone = [];
  const height = r.pick([420, 700, 1000]);
  log.push(`seed ${seed}: ${pending.length} items, ${asks.length} asks, window ${height} high`);
  const page = await openPage({
    pending,
    clock: true,
    answers: { approvals_decide: { value: null }, mcp_answer: { value: true }, mcp_asks: { value: asks } },
  });
  const setAsks = (list) => page.evaluate((a) => (window.__answers.mcp_asks = { value: a }), list);
  try {
    await page.setViewportSize({ width: 1000, height });
    await page.locator('[data-place^="item-"]').first().waitFor();
    await pause(page);
    await page.clock.runFor(50);
    let pointer = null;
    let aimed = null;

    for (let step = 0; step < STEPS; step++) {
      // The owner sometimes scrolls and moves the pointer to a new place.
      if (pointer === null || r.chance(0.55)) {
        const where = r.pick(['top', 'middle', 'end', 'stay']);
        if (where !== 'stay') {
          await page.evaluate((w) => {
            const room = document.documentElement.scrollHeight - innerHeight;
            window.scrollTo(0, w === 'top' ? 0 : w === 'end' ? room : Math.round(room / 2));
          }, where);
          await page.clock.runFor(50);
        }
        const buttons = await buttonsInView(page);
        const decisions = buttons.filter((b) => decisionLabels.has(b.label));
        const target = decisions.length > 0 && r.chance(0.75) ? r.pick(decisions) : buttons.length > 0 ? r.pick(buttons) : null;
        pointer = target
          ? [Math.round(target.box[0] + r.next() * target.box[2]), Math.round(target.box[1] + r.next() * target.box[3])]
          : [r.int(5, 995), r.int(5, height - 5)];
        await page.mouse.move(pointer[0], pointer[1]);
        const under = await underPointer(page, pointer);
        aimed = decisionOf(under);
        log.push(`step ${step}: scroll ${where}, pointer to ${pointer} on ${under ? `${under.place}:${under.label}` : 'no button'}`);
      }

      // One or two changes of the page while the pointer rests.
      for (let c = r.int(1, 2); c > 0; c--) {
        const change = r.pick(['reload', 'reload', 'asks', 'expire', 'settle', 'update', 'resize', 'edited']);
        if (change === 'reload') {
          const listed = (await page.evaluate(() => window.__lists.pending.value)).filter((i) => i.status === 'pending');
          let next = listed.filter(() => !r.chance(0.25));
          for (const i of listed.filter((i) => !next.includes(i))) gone.push(i);
          for (let n = r.int(0, 2); n > 0; n--) next.unshift({ ...item(nextId, {}), body: body(r, nextId++) });
          // A failed send elsewhere puts an item back, in its place by id.
          if (gone.length > 0 && r.chance(0.3)) next.push({ ...gone.shift(), error: 'The mail server refused the login.' });
          next.sort((a, b) => b.id - a.id);
          await setLists(page, { pending: { value: next } });
          await page.clock.runFor(10_000);
          log.push(`  reload: ${next.map((i) => i.id).join(' ')}`);
        } else if (change === 'asks') {
          if (asks.length > 0 && r.chance(0.5)) asks = asks.filter((a) => a !== r.pick(asks));
          else asks = [...asks, ask(nextAsk++)];
          await setAsks(asks);
          await page.clock.runFor(3_000);
          log.push(`  asks: ${asks.map((a) => a.id).join(' ') || 'none'}`);
        } else if (change === 'expire') {
          await page.clock.runFor(4_100);
          log.push('  4.1 s: own lines have had their moment');
        } else if (change === 'settle') {
          await page.clock.runFor(3_100);
          log.push('  3.1 s');
        } else if (change === 'update') {
          // Not a cause anyone listed: the update card shows at the page's top.
          await page.evaluate(() => window.__emit('update-available', { version: '9.9.9', current: '0.1.0', url: 'https://example.org/' }));
          await page.clock.runFor(50);
          log.push('  update card');
        } else if (change === 'resize') {
          // Nor this: the owner's window changes size.
          const w = r.pick([700, 860, 1000]);
          await page.setViewportSize({ width: w, height });
          await page.clock.runFor(50);
          log.push(`  window ${w} wide`);
        } else {
          // Nor this: an item's text edited elsewhere, so its card changes height.
          const listed = await page.evaluate(() => window.__lists.pending.value);
          if (listed.length > 0) {
            const i = r.pick(listed);
            i.body = body(r, i.id) + '\nEdited.';
            await setLists(page, { pending: { value: listed } });
            await page.clock.runFor(10_000);
            log.push(`  reload: #${i.id}'s text edited`);
          }
        }
      }
      await page.clock.runFor(50);

      // The click, where the pointer rests.
      const under = await underPointer(page, pointer);
      const made = () => page.evaluate(() => window.__calls.filter((c) => c.cmd === 'approvals_decide' || c.cmd === 'mcp_answer'));
      const before = (await made()).length;
      await page.mouse.down();
      await page.mouse.up();
      await page.clock.runFor(50);
      const decided = (await made()).slice(before);
      log.push(`  click on ${under ? `${under.place}:${under.label}` : 'no button'}: ${JSON.stringify(decided.map((d) => d.args))}`);
      const fail = (what) => `${what}\n${log.join('\n')}`;
      assert.ok(decided.length <= 1, fail('one click made more than one decision'));
      if (decided.length === 1) {
        assert.deepEqual(decided[0], aimed, fail(`decided ${JSON.stringify(decided[0])}, aimed at ${JSON.stringify(aimed)}`));
        // Decided: the next reads no longer list it.
        if (decided[0].cmd === 'mcp_answer') {
          asks = asks.filter((a) => a.id !== decided[0].args.id);
          await setAsks(asks);
        } else {
          await page.evaluate((id) => (window.__lists.pending = { value: window.__lists.pending.value.filter((i) => i.id !== id) }), decided[0].args.id);
        }
      } else if (under && !under.disabled && decisionOf(under) !== null) {
        // A decision button took the click and decided nothing: the owner is told.
        const note = page.getByRole('status').filter({ hasText: 'The list moved; click again.' });
        assert.equal(await note.count(), 1, fail('no word that the list moved'));
      }
      assert.deepEqual(page.errors, [], fail('page errors'));
    }
  } finally {
    await done(page);
  }
}

// Decided items leave the lists the page reads next.
const dropDecided = (page) =>
  page.evaluate(() => {
    const decided = new Set(window.__calls.filter((c) => c.cmd === 'approvals_decide').map((c) => c.args.id));
    window.__lists.pending = { value: window.__lists.pending.value.filter((i) => !decided.has(i.id)) };
  });
const ids = (from, n) => Array.from({ length: n }, (_, k) => from - k);

export const cases = {
  // Beside the guard, the owner's ordinary ways through the list still work.
  async 'ordinary: ten cards approved from the keys, ten clicked down the list at one a second, thirty at once'() {
    const answers = { approvals_decide: { value: null } };
    const decided = async (page) => (await calls(page, 'approvals_decide')).map((c) => c.args.id);

    // From the keys alone: Enter, and the focus goes on to the next card.
    let page = await openPage({ pending: ids(110, 10).map((id) => item(id)), clock: true, answers });
    try {
      await card(page, 101).waitFor();
      await pause(page);
      await card(page, 110).getByRole('button', { name: 'Approve and send' }).focus();
      for (let n = 1; n <= 10; n++) {
        await page.keyboard.press('Enter');
        await page.clock.runFor(50);
        await dropDecided(page);
        await page.clock.runFor(4_100);
      }
      assert.deepEqual(await decided(page), ids(110, 10));
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }

    // One click a second down the list, the pointer moved to each card.
    page = await openPage({ pending: ids(110, 10).map((id) => item(id)), clock: true, answers });
    try {
      await page.setViewportSize({ width: 1000, height: 2600 });
      await card(page, 101).waitFor();
      await pause(page);
      await page.clock.runFor(50);
      for (const id of ids(110, 10)) {
        const b = await card(page, id).getByRole('button', { name: 'Approve and send' }).boundingBox();
        await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 3 });
        await page.clock.runFor(300);
        await page.mouse.down();
        await page.mouse.up();
        await page.clock.runFor(50);
        await dropDecided(page);
        await page.clock.runFor(650);
      }
      assert.deepEqual(await decided(page), ids(110, 10));
      assert.equal(await page.getByRole('status').filter({ hasText: 'The list moved; click again.' }).count(), 0);
      assert.deepEqual(page.errors, []);
    } finally {
      await done(page);
    }

    // Thirty with "Select all".
    page = await openPage({
      pending: ids(130, 30).map((id) => item(id)),
      answers: { approvals_approve_many: { value: ids(130, 30).map((id) => [id, null]) } },
    });
    try {
      await card(page, 101).waitFor();
      await section(page).getByRole('button', { name: 'Select all' }).click();
      await section(page).getByRole('button', { name: 'Approve 30 selected' }).click();
      await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'approvals_approve_many'));
      assert.deepEqual((await calls(page, 'approvals_approve_many'))[0].args, { ids: ids(130, 30) });
    } finally {
      await page.close();
    }
  },


  async 'generated: after any sequence of changes a resting pointer\'s click decides the aimed item or nothing'() {
    for (let s = 0; s < SEQUENCES; s++) await sequence(SEED + s);
  },
};
