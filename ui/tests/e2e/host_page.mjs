// What every end-to-end scenario shares: Debian's chromium on the test host's
// pages, with the page's own bridge carried to the real back end.
//
// A scenario file is run as `node <scenario>.mjs <host-url> [details-json]`
// by the C++ harness (tests/ui_e2e), which starts the peers and the host and
// checks the back end's state afterwards. It calls `scenario(fn)`; fn gets
// the page and the details and throws on a failed expectation. The process
// ends with 0 when fn returned and the page raised no error, else with 1.
import { rmSync } from 'node:fs';
import { launchChromium } from '../browser/chromium.mjs';

// Installed before the page's own script: the channel the window's script
// messages give the page, here a POST to the host, and the host's events
// handed to the function the window calls. Every delivered event is also
// kept in window.__hostEvents for scenarios that check the channel itself.
function installHostBridge() {
  window.__hostEvents = [];
  window.webkit = {
    messageHandlers: {
      tamsolix: {
        postMessage: async (message) => {
          const r = await fetch('/__host/call', {
            method: 'POST',
            headers: { 'Content-Type': 'application/json' },
            body: JSON.stringify(message),
          });
          if (!r.ok) throw new Error(`host answered ${r.status}: ${await r.text()}`);
          return r.json();
        },
      },
    },
  };
  (async () => {
    for (;;) {
      try {
        const r = await fetch('/__host/events');
        for (const e of await r.json()) {
          window.__hostEvents.push(e);
          if (window.__tamsolixEvent) window.__tamsolixEvent(e.handler, e.message);
        }
      } catch {
        await new Promise((done) => setTimeout(done, 250));
      }
    }
  })();
}

const started = Date.now();

/** Prints a step with the seconds since the scenario started. */
export function step(text) {
  console.log(`[${((Date.now() - started) / 1000).toFixed(1)} s] ${text}`);
}

/** Throws with `what` unless `ok`. */
export function check(ok, what) {
  if (!ok) throw new Error(`expected: ${what}`);
}

/** Polls `fn` until it gives a truthy value (which it returns) or the time is up. */
export async function until(fn, what, timeout = 30000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for: ${what} (last: ${last})`);
    await new Promise((done) => setTimeout(done, 200));
  }
}

/** The main page's card whose heading starts with `heading`. */
export function section(page, heading) {
  const name = heading instanceof RegExp ? heading : new RegExp(`^${escape(heading)}`);
  return page.locator('section.card', { has: page.getByRole('heading', { name }) });
}

/** Waits until `locator` (or its first match) shows `text` somewhere inside it. */
export async function shows(locator, text, timeout = 30000) {
  await locator.getByText(text).first().waitFor({ timeout });
}

export function escape(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** Calls a command through the page's channel, as the bridge does. */
export function call(page, cmd, args = {}) {
  return page.evaluate(([c, a]) => window.webkit.messageHandlers.tamsolix.postMessage({ cmd: c, args: a }), [cmd, args]);
}

/** Runs one scenario against the host at argv[2]. */
export async function scenario(fn) {
  const url = process.argv[2];
  const details = process.argv[3] ? JSON.parse(process.argv[3]) : {};
  const { profile, context } = await launchChromium();
  let failed = false;
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => d.accept());
  try {
    await page.addInitScript(installHostBridge);
    await page.goto(url);
    await fn(page, details);
    check(errors.length === 0, `no page errors, got ${errors.join(' | ')}`);
    step('passed');
  } catch (e) {
    failed = true;
    console.error(`FAILED: ${e && e.stack ? e.stack : e}`);
    try {
      const body = await page.locator('body').innerText({ timeout: 2000 });
      console.error(`--- the page showed ---\n${body}\n---`);
    } catch {
      // the page itself is gone
    }
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}
