// What every browser case file shares: the built pages served as the
// program's scheme serves them, one Debian chromium, and a scripted bridge in
// place of the program's command channel.
import { createServer } from 'node:http';
import { readFileSync, rmSync, existsSync, statSync } from 'node:fs';
import { join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const dist = process.env.TAMSOLIX_UI_DIST || process.argv[2] || fileURLToPath(new URL('../../dist', import.meta.url));
const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

// Serves the built files as the program's scheme does: unknown paths get the page.
export const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)).replace(/^\/+/, '');
  let file = join(dist, path);
  if (!path || !existsSync(file) || statSync(file).isDirectory()) file = join(dist, 'index.html');
  res.writeHead(200, { 'Content-Type': types[extname(file)] || 'application/octet-stream' });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
export const base = `http://127.0.0.1:${server.address().port}/`;

export const { profile, context } = await launchChromium();

// Once a case has put the context on playwright's clock, every later page
// loads on it too; it must be flowing when such a page opens.
let clockInstalled = false;

/**
 * After each case, passed or failed: time flows again, so that a case that
 * stopped the clock and then failed does not stall every case after it.
 */
export async function afterCase() {
  if (clockInstalled) await context.clock.resume().catch(() => {});
}

// The scripted bridge: `answers` maps a command to {value} or {error}; every
// call is recorded in window.__calls; window.__emit sends an event to every
// listener of that name. Every call of a command in `held` waits, from the
// page's start on, until the case lets it through (release in card.mjs).
function installBridge({ answers, held }) {
  window.__calls = [];
  const listeners = [];
  let nextEventId = 100;
  window.__answers = answers;
  window.webkit = {
    messageHandlers: {
      tamsolix: {
        postMessage: async (m) => {
          const call = JSON.parse(JSON.stringify(m));
          window.__calls.push(call);
          if (call.cmd === 'shell:event.listen') {
            const id = nextEventId++;
            listeners.push({ event: call.args.event, id, handler: call.args.handler });
            return { ok: true, value: id };
          }
          if (call.cmd === 'shell:event.unlisten') {
            const i = listeners.findIndex((l) => l.id === call.args.eventId);
            if (i >= 0) listeners.splice(i, 1);
            return { ok: true, value: null };
          }
          if (held.includes(call.cmd)) {
            window.__held = window.__held || {};
            await new Promise((go) => (window.__held[call.cmd] ||= []).push(go));
          }
          const a = window.__answers[call.cmd];
          if (!a) return { ok: false, error: `Command ${call.cmd} not found` };
          return 'error' in a ? { ok: false, error: a.error } : { ok: true, value: a.value };
        },
      },
    },
  };
  window.__listeners = listeners;
  window.__emit = (event, payload) => {
    for (const l of listeners.filter((l) => l.event === event)) {
      window.__tamsolixEvent(l.handler, { event, id: l.id, payload });
    }
  };
}

/** core_info's answer as most cases want it. */
export const core = { value: { version: '0.1.0', dataDir: '/home/owner/.local/share/com.ostrelvane.tamsolix' } };

/**
 * A new page with the scripted bridge. `answers` maps a command to {value} or
 * {error}; change them later through window.__answers. With `clock` the
 * page's timers run on playwright's controlled clock (page.clock.runFor /
 * fastForward), installed before the page loads; with `clock: 'paused'` that
 * clock stands still from the first line of the page's script on, so the
 * page moves only as the case runs it (see `runUntil`), and every timer it
 * sets falls at the same moment on every run, however busy the machine.
 * The commands named in `held` get no answer until the case releases them.
 */
export async function open(answers, { clock = false, held = [] } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  if (clock) {
    clockInstalled = true;
    await page.clock.install();
    // The clock belongs to the whole browser context: an earlier page may have
    // left it paused, and this page must load with time flowing.
    if (clock === 'paused') await pauseSoon(page);
    else await page.clock.resume();
  }
  await page.addInitScript(installBridge, { answers, held });
  await page.goto(base);
  page.errors = errors;
  return page;
}

/** The calls of one command the page made, in order. */
export const calls = (page, cmd) => page.evaluate((c) => window.__calls.filter((x) => x.cmd === c), cmd);
export const text = (page, selector) => page.locator(selector).innerText();


/**
 * On a paused clock: runs the page's time forward in small steps until
 * `ready` (a page function, with `arg`) holds. Work the page does between
 * timers (answers, renders) ends before each step returns, so the moment
 * reached depends on the page alone, never on how fast the machine is.
 */
export async function runUntil(page, ready, arg) {
  for (let step = 0; step < 500; step++) {
    if (await page.evaluate(ready, arg)) return;
    await page.clock.runFor(STEP_MS);
  }
  throw new Error(`runUntil: not ready after ${500 * STEP_MS} ms of page time: ${ready}`);
}
const STEP_MS = 20;

/**
 * Stops the page's clock `ahead` ms from the page's now, so timers fire only
 * when the case runs them. On a busy machine that moment may have passed by
 * the time the stop arrives; it is then asked again from a fresh now.
 */
export async function pauseSoon(page, ahead = 100) {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (e) {
      if (!/to the past/.test(String(e))) throw e;
    }
  }
}

/** Lets time flow again for the pages of later cases (the clock is the context's). */
export const resumeClock = (page) => page.clock.resume().catch(() => {});
