// A pointer's click decides only what the owner aimed at, whatever moved on
// the page since the pointer came to rest. Generated: seeded random
// sequences of the page's changes on the controlled clock, each followed by
// a click that does not move the pointer. Reproduce a failure with the seed
// it prints: AIM_SEED=<seed> AIM_SEQUENCES=1 node tests/browser/run.mjs DIST aim.cases.mjs
import assert from 'node:assert/strict';
import { open, base, core, calls, runUntil } from './harness.mjs';
import { hold, release } from './card.mjs';
import { item, jobs, openPage, section, card, setLists, listCalls, pause, done, rowFailure } from './approvals.page.mjs';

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

// The note of a refused click on the button `under` (as underPointer gives
// it): what a second click there decides. The items are item(id)'s, the asks
// ask(id)'s.
function noteFor(under) {
  const [kind, id] = under.place.split('-');
  const what = kind === 'item' ? `the mail to person${id}@example.org (#${id})` : `Claude's ask "Approve and send #${id}"`;
  const act = { 'Approve and send': 'send it', Skip: 'skip it', Allow: 'allow it', "Don't allow": 'turn it down' }[under.label];
  return `The list moved: this is now ${under.label} for ${what}. Click again to ${act}.`;
}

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
        // A decision button took the click and decided nothing: the owner is
        // told what a second click there would decide.
        const note = page.getByRole('status').filter({ hasText: 'The list moved' });
        assert.equal(await note.count(), 1, fail('no word that the list moved'));
        assert.equal(await note.innerText(), noteFor(under), fail('the note does not name the button under the pointer'));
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

// For the rows below.
const decide = { approvals_decide: { value: null }, approvals_edit: { value: null }, job_run_now: { value: null }, mcp_answer: { value: true } };
const decisions = async (page) => (await calls(page, 'approvals_decide')).map((c) => c.args);
const approve = (page, id) => card(page, id).getByRole('button', { name: 'Approve and send' });
const centre = (b) => [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];
const notes = (page, text) => page.getByRole('status').filter({ hasText: text }).count();
const focused = (page) =>
  page.evaluate(() => {
    const e = document.activeElement;
    return `${e.closest('[data-place]')?.dataset.place ?? e.tagName}:${e.tagName === 'BUTTON' ? e.textContent : ''}`;
  });
const wholeInView = (locator) =>
  locator.evaluate((e) => {
    const r = e.getBoundingClientRect();
    return r.top >= 0 && r.bottom <= document.documentElement.clientHeight;
  });
const places = (page) => section(page).locator('[data-place]').evaluateAll((es) => es.map((e) => e.dataset.place));
const lines = (n) => Array.from({ length: n }, (_, i) => `Line ${i + 1}`).join('\n');
// A click where the pointer rests, with no move before it.
const click = async (page) => {
  await page.mouse.down();
  await page.mouse.up();
  await page.clock.runFor(50);
};
// A press and release at (x, y) that sends the page no pointer move: the
// pointer rested there before the page opened.
async function clickUnmoved(page, [x, y]) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
  await cdp.send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
  await cdp.detach();
  await page.clock.runFor(50);
}
// What WebKitGTK sends after each scroll and change under a resting
// pointer: a move to where the pointer already is on the screen (as the last
// real move left it), in the page at (x, y) or, at a text scale of 1.25,
// `off` pixels from there (its scroll rounded).
const moveInPlace = (page, [x, y], off = 0) =>
  page.evaluate(([x, y, off]) => {
    const on = document.elementFromPoint(x, y + off) ?? document.documentElement;
    const at = { clientX: x, clientY: y + off, ...window.__lastMove, bubbles: true, composed: true };
    on.dispatchEvent(new PointerEvent('pointermove', at));
    on.dispatchEvent(new MouseEvent('mousemove', at));
  }, [x, y, off]);
// Keeps where the last real move left the pointer on the screen.
const recordMoves = (page) =>
  page.evaluate(() =>
    document.addEventListener('mousemove', (e) => e.isTrusted && (window.__lastMove = { screenX: e.screenX, screenY: e.screenY }), true),
  );
// The next reload lists `pending`.
async function reloadWith(page, pending) {
  await setLists(page, { pending: { value: pending } });
  await page.clock.runFor(10_000);
  await page.clock.runFor(50);
}
const countMoves = (page) =>
  page.evaluate(() => {
    window.__moves = 0;
    document.addEventListener('mousemove', () => window.__moves++, true);
  });
// Until the wheel's or a key's scrolling has come to rest (its animation
// runs on the real clock); where it rests.
async function scrollRests(page) {
  let last = -1;
  for (let n = 0; n < 100; n++) {
    const y = await page.evaluate(() => window.scrollY);
    if (y > 0 && y === last) break;
    last = y;
    await new Promise((r) => setTimeout(r, 100));
  }
  await page.clock.runFor(50);
  return last;
}
async function scrollsTo(page, y) {
  assert.equal(await scrollRests(page), y);
}
// The window minimised and restored, as the page learns of it.
const hideAndShow = (page) =>
  page.evaluate(() => {
    const show = (state) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    show('hidden');
    show('visible');
  });
const margin = [40, 300];
// Rests the pointer near the foot of #7's Approve, then grows #8's text by a
// line: #7's button slides down under the resting pointer. Where #7's button
// was, and where the pointer rests.
async function slideSevenUnderThePointer(page) {
  const b7 = await approve(page, 7).boundingBox();
  const at = [Math.round(b7.x + b7.width / 2), Math.round(b7.y + b7.height - 4)];
  await page.mouse.move(...at);
  await reloadWith(page, [item(9), item(8, { body: 'Body of 8\nand one more line' }), item(7)]);
  return { b7, at };
}

// Each row opens its own page with `pending` in a window `height` high.
const rows = [
  {
    name: 'a page opened under a resting pointer: a click on a button that has not moved decides, once the owner could have seen it',
    pending: [item(9), item(8), item(7)],
    opened: true,
    height: 1400,
    async run(page) {
      await page.clock.runFor(1_000);
      await clickUnmoved(page, centre(await approve(page, 8).boundingBox()));
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
      assert.equal(await notes(page, 'The list moved'), 0);
    },
  },
  // With the asks still to answer too: the list's own buttons could be aimed at all the same.
  ...[[], ['mcp_asks']].map((held) => ({
    name: `a page opened under a pointer that never moves${held.length ? ', the asks still to answer' : ''}: a new item of the same shape waits behind "show", and the click decides the card aimed at`,
    pending: [item(9), item(8), item(7)],
    opened: true,
    held,
    height: 1400,
    async run(page) {
      const box = await approve(page, 9).boundingBox();
      // A job adds #10: laid out on top, its button would come where #9's is.
      await reloadWith(page, [item(10), item(9), item(8), item(7)]);
      assert.equal(await section(page).locator('.new-items').innerText(), '1 new item: show');
      assert.deepEqual(await places(page), ['item-9', 'item-8', 'item-7']);
      assert.deepEqual(await approve(page, 9).boundingBox(), box);
      await clickUnmoved(page, centre(box));
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }]);
      assert.equal(await notes(page, 'The list moved'), 0);
    },
  })),
  {
    name: 'a page opened under a resting pointer: a button that moved since it was first laid out is refused once, naming itself, then decides',
    pending: [item(9), item(8), item(7)],
    opened: true,
    height: 1400,
    async run(page) {
      const b8 = await approve(page, 8).boundingBox();
      const at = [Math.round(b8.x + b8.width / 2), Math.round(b8.y + b8.height - 4)];
      // #9's text grows by a line: #8's button slides down, still under the pointer.
      await reloadWith(page, [item(9, { body: 'Body of 9\nand one more line' }), item(8), item(7)]);
      const under = await underPointer(page, at);
      assert.equal(`${under?.place}:${under?.label}`, 'item-8:Approve and send');
      assert.notDeepEqual(await approve(page, 8).boundingBox(), b8);
      await clickUnmoved(page, at);
      assert.deepEqual(await decisions(page), []);
      assert.equal(await notes(page, noteFor(under)), 1);
      await clickUnmoved(page, at);
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
    },
  },
  {
    name: 'a page opened under a resting pointer: an ask that comes on top is laid out after the owner could have aimed; its Allow is refused once, naming the ask',
    pending: [item(9), item(8), item(7)],
    opened: true,
    height: 1400,
    async run(page) {
      await page.evaluate((a) => (window.__answers.mcp_asks = { value: [a] }), ask(50));
      await page.clock.runFor(3_000);
      await page.clock.runFor(50);
      const allow = page.getByRole('button', { name: 'Allow', exact: true });
      const at = centre(await allow.boundingBox());
      await clickUnmoved(page, at);
      assert.deepEqual(await calls(page, 'mcp_answer'), []);
      assert.equal(await notes(page, noteFor({ place: 'ask-50', label: 'Allow' })), 1);
      await clickUnmoved(page, at);
      assert.deepEqual((await calls(page, 'mcp_answer')).map((c) => c.args), [{ id: 50, allow: true }]);
    },
  },
  {
    name: 'a window shown again under a resting pointer: a new item waits until the owner moves, as on a page just opened',
    pending: [item(9), item(8)],
    height: 1400,
    async run(page) {
      // The owner away from the list: a new item is laid out at once.
      await page.mouse.move(...margin);
      await reloadWith(page, [item(10), item(9), item(8)]);
      assert.deepEqual(await places(page), ['item-10', 'item-9', 'item-8']);
      // The window is minimised and restored; the pointer came to rest on #10's Approve meanwhile.
      await page.mouse.move(1200, 300);
      await hideAndShow(page);
      const box = await approve(page, 10).boundingBox();
      await reloadWith(page, [item(11), item(10), item(9), item(8)]);
      assert.equal(await section(page).locator('.new-items').innerText(), '1 new item: show');
      assert.deepEqual(await approve(page, 10).boundingBox(), box);
    },
  },
  {
    name: 'a card that slid under the pointer: the refused click names it, and a click again decides what it named',
    pending: [item(9), item(8), item(7)],
    height: 1400,
    async run(page) {
      // How far #9's Approve goes per line its text grows, and how far apart the cards' buttons stand.
      await page.mouse.move(...margin);
      const [b9, b8] = [await approve(page, 9).boundingBox(), await approve(page, 8).boundingBox()];
      const grow9 = async (lines9) => {
        await reloadWith(page, [item(9, { body: lines(lines9) }), item(8), item(7)]);
      };
      await grow9(11);
      const perLine = ((await approve(page, 9).boundingBox()).y - b9.y) / 10;
      await grow9(1);
      // Aimed at #8's Approve; #9's text grows until its Approve lies there.
      const at = centre(b8);
      await page.mouse.move(...at);
      await grow9(1 + Math.round((b8.y - b9.y) / perLine));
      const under = await underPointer(page, at);
      assert.equal(`${under?.place}:${under?.label}`, 'item-9:Approve and send');
      await click(page);
      assert.deepEqual(await decisions(page), []);
      assert.equal(
        await notes(page, 'The list moved: this is now Approve and send for the mail to person9@example.org (#9). Click again to send it.'),
        1,
      );
      await click(page);
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }]);
    },
  },
  {
    name: 'a refused click, then a second click at the same spot: it decides',
    pending: [item(9), item(8), item(7)],
    height: 1400,
    async run(page) {
      const { b7, at } = await slideSevenUnderThePointer(page);
      const moved = await approve(page, 7).boundingBox();
      assert.ok(moved.y > b7.y && moved.y < at[1], JSON.stringify({ b7, moved }));
      await click(page);
      assert.deepEqual(await decisions(page), []);
      assert.equal(await notes(page, noteFor({ place: 'item-7', label: 'Approve and send' })), 1);
      await click(page);
      assert.deepEqual(await decisions(page), [{ id: 7, action: 'approve' }]);
    },
  },
  {
    name: 'a move in place after the list moved under the pointer aims at nothing: the click is refused',
    pending: [item(9), item(8), item(7)],
    height: 1400,
    async run(page) {
      const { at } = await slideSevenUnderThePointer(page);
      await moveInPlace(page, at);
      await click(page);
      assert.deepEqual(await decisions(page), []);
      assert.equal(await notes(page, noteFor({ place: 'item-7', label: 'Approve and send' })), 1);
    },
  },
  {
    name: 'keys only, the pointer resting in the margin: a move in place after the focus move\'s scroll, a pixel off in the page, keeps the owner at the list',
    pending: [9, 8, 7, 6].map((id) => item(id, { body: lines(8) })),
    height: 600,
    async run(page) {
      await page.mouse.move(...margin);
      await setLists(page, { pending: { value: [8, 7, 6].map((id) => item(id, { body: lines(8) })) } });
      await approve(page, 9).focus();
      await page.keyboard.press('Enter');
      await section(page).getByRole('status').filter({ hasText: 'Sent to person9@example.org.' }).waitFor();
      const top = await page.evaluate(() => window.scrollY);
      // The line's moment passes: the focus goes on to #8, brought into view.
      await page.clock.runFor(4_100);
      assert.equal(await focused(page), 'item-8:Approve and send');
      assert.equal(await wholeInView(approve(page, 8)), true);
      assert.ok((await page.evaluate(() => window.scrollY)) > top, 'the focus move did not scroll');
      await moveInPlace(page, margin, 1);
      // A job adds #10 while the keys are in use: it waits, and #9's line keeps its place.
      await setLists(page, { pending: { value: [10, 8, 7, 6].map((id) => item(id, { body: lines(8) })) } });
      await page.clock.runFor(10_000);
      await page.clock.runFor(50);
      assert.deepEqual((await places(page)).slice(0, 2), ['item-9', 'item-8']);
      assert.equal(await section(page).locator('.new-items').innerText(), '1 new item: show');
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }, { id: 8, action: 'approve' }]);
    },
  },
  {
    name: 'keys only: a send slower than the list waits for an owner who left, the focus fallen to the page meanwhile, keeps the line above in its place',
    pending: [9, 8, 7].map((id) => item(id, { body: lines(8) })),
    // Only the list's own reloads ask where the owner is.
    held: ['mcp_asks'],
    height: 700,
    async run(page) {
      await page.mouse.move(...margin);
      await setLists(page, { pending: { value: [8, 7].map((id) => item(id, { body: lines(8) })) } });
      await approve(page, 9).focus();
      await page.keyboard.press('Enter');
      await page.clock.runFor(4_100);
      assert.equal(await focused(page), 'item-8:Approve and send');
      // #8's mail is slow to go: its button turns disabled meanwhile, the
      // list reloads, and the send goes on for longer than the list waits
      // for an owner who left.
      await hold(page, 'approvals_decide');
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.equal(await page.evaluate(() => window.__held?.approvals_decide?.length), 1);
      await setLists(page, { pending: { value: [item(7, { body: lines(8) })] } });
      const reloads = (await listCalls(page)).length;
      await runUntil(page, (n) => window.__calls.filter((c) => c.cmd === 'approvals_list').length > n, reloads);
      await page.clock.runFor(3_500);
      assert.deepEqual((await places(page)).slice(0, 2), ['item-9', 'item-8']);
      await release(page, 'approvals_decide');
      await page.clock.runFor(50);
      assert.deepEqual((await places(page)).slice(0, 2), ['item-9', 'item-8']);
      assert.equal(await section(page).locator('[data-place="item-8"]').innerText(), 'Sent to person8@example.org.');
      // The line's moment passes: the focus goes on to #7, and both lines stay.
      await page.clock.runFor(4_100);
      assert.equal(await focused(page), 'item-7:Approve and send');
      assert.deepEqual(await places(page), ['item-9', 'item-8', 'item-7']);
    },
  },
  {
    name: 'Enter held on "Approve and send": its repeats decide nothing, not even once the focus has moved on',
    pending: [item(9), item(8)],
    height: 1400,
    async run(page) {
      await setLists(page, { pending: { value: [item(8)] } });
      await approve(page, 9).focus();
      await page.keyboard.down('Enter');
      await page.clock.runFor(50);
      await page.keyboard.down('Enter');
      await page.clock.runFor(4_100);
      assert.equal(await focused(page), 'item-8:Approve and send');
      for (let n = 0; n < 3; n++) {
        await page.keyboard.down('Enter');
        await page.clock.runFor(50);
      }
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }]);
      await page.keyboard.up('Enter');
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }, { id: 8, action: 'approve' }]);
    },
  },
  {
    name: 'the focus moved by the program to a card off the screen: a key brings it into view before it can decide it',
    pending: [item(9), item(8, { body: lines(40) })],
    height: 700,
    async run(page) {
      await setLists(page, { pending: { value: [item(8, { body: lines(40) })] } });
      await page.mouse.move(...centre(await approve(page, 9).boundingBox()));
      await click(page);
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }]);
      // The owner leaves the list; the line's moment passes; the focus goes on to #8, below the window.
      await page.mouse.move(...margin);
      await page.clock.runFor(4_100);
      assert.equal(await focused(page), 'item-8:Approve and send');
      assert.equal(await wholeInView(approve(page, 8)), false);
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }]);
      assert.equal(await wholeInView(approve(page, 8)), true);
      assert.equal(await notes(page, 'Now in view; press again.'), 1);
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 9, action: 'approve' }, { id: 8, action: 'approve' }]);
    },
  },
  {
    name: 'keys at a page zoom of 1.25: a button less than a screen pixel past the window\'s foot is in view; one cut by more comes to the middle, then decides',
    pending: [9, 8, 7, 6].map((id) => item(id, { body: lines(8) })),
    height: 700,
    async run(page) {
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setDeviceMetricsOverride', { width: 1000, height: 700, deviceScaleFactor: 1.25, mobile: false });
      await page.mouse.move(...margin);
      // A browser at this zoom may stop its scrolling on a whole screen pixel
      // (0.8 px here) with a button's foot a fraction of a pixel past the
      // window's. This one scrolls to whole CSS pixels, so the page starts
      // that fraction lower instead.
      await page.evaluate(() => (document.documentElement.style.paddingTop = '0.4px'));
      // Scrolls so that the button's foot stands `past` (rounded down to a whole pixel) past the window's; where it then stands.
      const footAt = (button, past) =>
        button.evaluate((e, past) => {
          e.focus({ preventScroll: true });
          const foot = () => e.getBoundingClientRect().bottom - document.documentElement.clientHeight;
          window.scrollTo(0, window.scrollY + Math.floor(foot() - past));
          return foot();
        }, past);
      const past = await footAt(approve(page, 8), 0);
      assert.ok(past > 0 && past < 0.8, `#8's foot stands ${past} px past the window's`);
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
      assert.equal(await notes(page, 'Now in view'), 0);

      assert.ok((await footAt(approve(page, 7), 20)) > 20);
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
      assert.equal(await notes(page, 'Now in view; press again.'), 1);
      const middle = await approve(page, 7).evaluate((e) => {
        const r = e.getBoundingClientRect();
        return (r.top + r.bottom) / 2 - document.documentElement.clientHeight / 2;
      });
      assert.ok(Math.abs(middle) < 1, `#7's button stands ${middle} px from the window's middle`);
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }, { id: 7, action: 'approve' }]);
      await cdp.send('Emulation.clearDeviceMetricsOverride');
      await cdp.detach();
    },
  },
  {
    name: 'the page at its top, the pointer on "Run now" below the list: an item that leaves moves nothing below',
    pending: [item(10), item(9)],
    height: 1200,
    async run(page) {
      const run = page.getByRole('button', { name: 'Run now' }).first();
      const box = await run.boundingBox();
      assert.equal(await page.evaluate(() => window.scrollY), 0);
      assert.equal(await wholeInView(run), true);
      await page.mouse.move(...centre(box));
      await reloadWith(page, [item(9)]);
      assert.equal(await card(page, 10).count(), 0);
      assert.deepEqual(await run.boundingBox(), box);
      await click(page);
      assert.equal((await calls(page, 'job_run_now')).length, 1);
    },
  },
  {
    name: 'a press in the margin ends the keys\' hold, though the program then puts the focus back into the list',
    pending: [item(9), item(8)],
    height: 1200,
    async run(page) {
      await page.mouse.move(...margin);
      // Edited and saved from the keys: "Saved." takes the focus.
      await card(page, 9).getByRole('button', { name: 'Edit' }).focus();
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      await page.keyboard.type(' Thanks.');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      await card(page, 9).getByRole('status').filter({ hasText: 'Saved.' }).waitFor();
      // The press drops the focus to the page; "Saved." gives it back to #9's buttons.
      await click(page);
      await page.clock.runFor(1_100);
      assert.equal(await focused(page), 'item-9:Approve and send');
      await reloadWith(page, [item(10), item(9), item(8)]);
      assert.deepEqual(await places(page), ['item-10', 'item-9', 'item-8']);
    },
  },
  ...['the owner takes the focus elsewhere', 'the owner clicks the margin'].map((how) => ({
    name: `a line's end moves the focus on only while it is on the line: ${how}`,
    pending: [item(9), item(8)],
    height: 1200,
    async run(page) {
      await setLists(page, { pending: { value: [item(8)] } });
      await approve(page, 9).focus();
      await page.keyboard.press('Enter');
      await page.clock.runFor(50);
      assert.equal(await focused(page), 'item-9:');
      if (how === 'the owner takes the focus elsewhere') await page.keyboard.press('Shift+Tab');
      else await page.mouse.click(...margin);
      await page.clock.runFor(50);
      const there = await focused(page);
      assert.notEqual(there, 'item-9:');
      await page.clock.runFor(4_100);
      assert.equal(await focused(page), there);
    },
  })),
  {
    name: 'the wheel scrolls the list under a resting pointer: the click decides what then lies under it',
    pending: [9, 8, 7, 6].map((id) => item(id)),
    height: 700,
    async run(page) {
      const [b9, b8] = [await approve(page, 9).boundingBox(), await approve(page, 8).boundingBox()];
      await page.mouse.move(...centre(b9));
      await page.mouse.wheel(0, b8.y - b9.y);
      await scrollsTo(page, b8.y - b9.y);
      await click(page);
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
      assert.equal(await notes(page, 'The list moved'), 0);
    },
  },
  {
    name: 'Page_Down scrolls the list under a resting pointer: the click decides what then lies under it',
    pending: [9, 8, 7, 6].map((id) => item(id)),
    height: 700,
    async run(page) {
      // How far Page_Down goes here; then back to the top, well apart in time.
      await page.keyboard.press('PageDown');
      const down = await scrollRests(page);
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.clock.runFor(1_500);
      const b7 = await approve(page, 7).boundingBox();
      const at = [Math.round(b7.x + b7.width / 2), Math.round(b7.y + b7.height / 2 - down)];
      assert.ok(at[1] > 0 && at[1] < 700, `Page_Down goes ${down} px`);
      await page.mouse.move(...at);
      await page.keyboard.press('PageDown');
      await scrollsTo(page, down);
      await click(page);
      assert.deepEqual(await decisions(page), [{ id: 7, action: 'approve' }]);
      assert.equal(await notes(page, 'The list moved'), 0);
    },
  },
];

// Holds every animation frame until the case lets them come: a window just
// opened on a busy machine paints its first frames late.
function holdFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  const waiting = [];
  let held = true;
  window.requestAnimationFrame = (f) => {
    if (!held) return raf(f);
    waiting.push(f);
    return -waiting.length;
  };
  window.__letFramesCome = () => {
    held = false;
    for (const f of waiting.splice(0)) raf(f);
  };
}
// The frames held so far come, in the next frame.
async function letFramesCome(page) {
  await page.evaluate(() => window.__letFramesCome());
  await page.clock.runFor(20);
}

// The main page (at `path`) opened under a pointer that never moves, on a
// paused clock, in a window `width` by `height`: the list's first answer
// waits for `answerList`, and with `framesLate` every frame waits for
// `letFramesCome`.
async function openUnseen({ pending, path = '', framesLate = false, width = 1000, height = 1400, held = [] }) {
  const answers = { core_info: core, wizard_done: { value: true }, update_status: { value: null }, jobs_list: { value: jobs } };
  const page = await open(
    { ...answers, mcp_asks: { value: [] }, approvals_list: { value: pending }, ...decide },
    { clock: 'paused', held: ['approvals_list', ...held] },
  );
  await page.setViewportSize({ width, height });
  if (framesLate) await page.addInitScript(holdFrames);
  await page.goto(base + path);
  await runUntil(page, () => window.__held?.approvals_list?.length > 0);
  return page;
}
const answerList = (page) => page.evaluate(() => window.__held.approvals_list.shift()());

// A click on #8's "Approve and send" where the pointer rests decides
// nothing and its note names #8; the same click again decides it.
async function refusedOnceThenDecided(page) {
  const at = centre(await approve(page, 8).boundingBox());
  await clickUnmoved(page, at);
  assert.deepEqual(await decisions(page), []);
  assert.equal(await notes(page, noteFor({ place: 'item-8', label: 'Approve and send' })), 1);
  await clickUnmoved(page, at);
  assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
}

// A page the owner has not seen yet, clicked where the pointer rested before it opened.
const unseenRows = [
  {
    name: 'its first frames come 600 ms late: a click 100 ms after the frame that shows the card decides nothing and names it; the second click decides it',
    framesLate: true,
    async run(page) {
      await answerList(page);
      await page.clock.runFor(600);
      await letFramesCome(page);
      await page.clock.runFor(100);
      await refusedOnceThenDecided(page);
    },
  },
  ...['come on time', 'come 600 ms late'].map((frames) => ({
    name: `its frames ${frames}, a card above grows a line 200 ms after the list answers: a click at 2 s decides, with no note`,
    framesLate: frames !== 'come on time',
    async run(page) {
      await answerList(page);
      await page.clock.runFor(200);
      await page.evaluate(() => document.querySelector('[data-place="item-9"] pre.body').append('\nand one more line'));
      await page.clock.runFor(400);
      if (this.framesLate) await letFramesCome(page);
      await page.clock.runFor(1_400);
      await clickUnmoved(page, centre(await approve(page, 8).boundingBox()));
      assert.deepEqual(await decisions(page), [{ id: 8, action: 'approve' }]);
      assert.equal(await notes(page, 'The list moved'), 0);
    },
  })),
  {
    name: 'an ask comes on top 300 ms after the list, before the owner could have aimed: a click on its Allow 300 ms later decides nothing and names the ask; the second click allows it',
    held: ['mcp_asks'],
    async run(page) {
      await answerList(page);
      await page.clock.runFor(300);
      await page.evaluate((a) => {
        window.__answers.mcp_asks = { value: [a] };
        window.__held.mcp_asks.shift()();
      }, ask(50));
      await page.clock.runFor(300);
      const at = centre(await page.getByRole('button', { name: 'Allow', exact: true }).boundingBox());
      await clickUnmoved(page, at);
      assert.deepEqual(await calls(page, 'mcp_answer'), []);
      assert.equal(await notes(page, noteFor({ place: 'ask-50', label: 'Allow' })), 1);
      await clickUnmoved(page, at);
      assert.deepEqual((await calls(page, 'mcp_answer')).map((c) => c.args), [{ id: 50, allow: true }]);
    },
  },
  {
    name: 'hidden and shown again: a click 100 ms after the window shows again decides nothing and names what lies there; the second click decides it',
    async run(page) {
      await answerList(page);
      await page.clock.runFor(2_000);
      await hideAndShow(page);
      await page.clock.runFor(100);
      await refusedOnceThenDecided(page);
    },
  },
  {
    name: 'loaded again after its process ended: the first click, 2 s on, decides nothing and names what lies there; the second click decides it',
    path: '?reloaded',
    async run(page) {
      await answerList(page);
      await page.clock.runFor(2_000);
      await refusedOnceThenDecided(page);
    },
  },
  // The least window and the one that opens: the note of a refused click on
  // the lowest Skip in view, for a mail to a long address, stays wholly inside.
  ...[
    [720, 520],
    [1000, 700],
  ].map(([width, height]) => ({
    name: `loaded again, in a window ${width} by ${height}: the note of the refused click lies wholly inside the window`,
    path: '?reloaded',
    width,
    height,
    pending: [item(9), item(8, { toAddr: 'accounts.receivable.department@example-wholesale-company.org' }), item(7)],
    async run(page) {
      await answerList(page);
      await page.clock.runFor(2_000);
      const skip = await page.evaluate(() => {
        const inView = (b) => b.getBoundingClientRect().bottom <= document.documentElement.clientHeight;
        const skips = [...document.querySelectorAll('[data-place] .row button:last-child')].filter(inView);
        const b = skips.at(-1);
        b.dataset.lowest = '';
        return b.closest('[data-place]').dataset.place;
      });
      const box = await page.locator('[data-lowest]').boundingBox();
      await clickUnmoved(page, [Math.round(box.x + box.width - 4), Math.round(box.y + box.height - 4)]);
      assert.deepEqual(await decisions(page), []);
      const note = await page.locator('.aim-note').evaluate((n) => {
        const r = n.getBoundingClientRect();
        const { clientWidth, clientHeight } = document.documentElement;
        const inside = r.left >= 0 && r.top >= 0 && r.right <= clientWidth && r.bottom <= clientHeight;
        return { text: n.textContent, inside, cut: n.scrollWidth > n.clientWidth };
      });
      assert.match(note.text, new RegExp(`\\(#${skip.split('-')[1]}\\)\\. Click again to skip it\\.$`));
      assert.deepEqual({ inside: note.inside, cut: note.cut }, { inside: true, cut: false }, note.text);
    },
  })),
];

// Runs `run` on each row of `table` (those named with AIM_ROW, when it is
// set), each on its own page from `open`: every row runs, and the failures
// are told together.
async function eachRow(table, open, run) {
  const only = process.env.AIM_ROW;
  const failures = [];
  for (const row of table.filter((r) => !only || r.name.includes(only))) {
    const page = await open(row);
    try {
      await run(page, row);
      assert.deepEqual(page.errors, []);
    } catch (e) {
      failures.push(rowFailure(row.name, e));
    } finally {
      await done(page);
    }
  }
  assert.deepEqual(failures, []);
}

export const cases = {
  // Beside the guard, the owner's ordinary ways through the list still work.
  async 'ordinary: ten cards approved from the keys, ten clicked down the list 0.3 s to 1 s apart, thirty at once'() {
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
      // Paced 0.3 s to 1 s apart.
      for (const [n, id] of ids(110, 10).entries()) {
        const b = await card(page, id).getByRole('button', { name: 'Approve and send' }).boundingBox();
        await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 3 });
        await page.clock.runFor(150);
        await page.mouse.down();
        await page.mouse.up();
        await page.clock.runFor(50);
        await dropDecided(page);
        await page.clock.runFor([100, 400, 800][n % 3]);
      }
      assert.deepEqual(await decided(page), ids(110, 10));
      assert.equal(await page.getByRole('status').filter({ hasText: 'The list moved' }).count(), 0);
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
  // Each row fails on the build before its mend.
  async 'a page the owner has not seen: a click decides only a button that has stood still since the owner could have seen it'() {
    await eachRow(
      unseenRows,
      (row) => openUnseen({ pending: [item(9), item(8), item(7)], ...row }),
      async (page, row) => {
        await countMoves(page);
        await row.run(page);
        assert.equal(await page.evaluate(() => window.__moves), 0, 'the page saw a move');
      },
    );
  },
  // Each row fails on the build before its mend.
  async 'the owner at the list and the guard: the cases the real window showed'() {
    await eachRow(
      rows,
      (row) => openPage({ pending: row.pending, clock: true, answers: decide, held: row.held }),
      async (page, row) => {
        await page.setViewportSize({ width: 1000, height: row.height });
        // Opened in a window of that size: nothing moves after the first layout.
        if (row.opened) await page.reload();
        await card(page, row.pending.at(-1).id).waitFor();
        await page.getByRole('button', { name: 'Run now' }).first().waitFor();
        await pause(page);
        await page.clock.runFor(50);
        await recordMoves(page);
        if (row.opened) await countMoves(page);
        await row.run(page);
        // A page opened under a resting pointer: the pointer never moved.
        if (row.opened) assert.equal(await page.evaluate(() => window.__moves), 0, 'the page saw a move');
      },
    );
  },
};
