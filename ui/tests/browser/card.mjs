// What the cases of one card of the main page share: the page opened with
// the card found by its heading, answers held back so a case can look at a
// part while it waits (busy texts, disabled buttons), and waiting for calls.
import { open, calls, core } from './harness.mjs';

/**
 * The main page with `answers` on top of those the frame needs, and the card
 * headed `heading` (other sections' commands stay unanswered).
 */
export async function openCard(heading, answers, options) {
  const page = await open({ core_info: core, wizard_done: { value: true }, update_status: { value: null }, ...answers }, options);
  const card = page.locator('section.card', { has: page.getByRole('heading', { name: heading, exact: true }) });
  await card.waitFor();
  return { page, card };
}

/** The arguments of every call of `cmd`, in order. */
export const argsOf = async (page, cmd) => (await calls(page, cmd)).map((c) => c.args);

/** The next call of `cmd` waits until `release(page, cmd)`. */
export async function hold(page, cmd) {
  await page.evaluate((cmd) => {
    const channel = window.webkit.messageHandlers.tamsolix;
    const post = channel.postMessage;
    window.__held = window.__held || {};
    channel.postMessage = (m) => {
      if (m.cmd !== cmd) return post(m);
      channel.postMessage = post;
      return new Promise((resolve) => (window.__held[cmd] ||= []).push(() => resolve(post(m))));
    };
  }, cmd);
}

/** Lets the held call of `cmd` through, answered from window.__answers. */
export async function release(page, cmd) {
  await page.evaluate((cmd) => {
    for (const go of (window.__held[cmd] || []).splice(0)) go();
  }, cmd);
}

/** Waits until the page has made `n` calls of `cmd` in all. */
export async function calledTimes(page, cmd, n) {
  await page.waitForFunction(([c, n]) => window.__calls.filter((x) => x.cmd === c).length >= n, [cmd, n]);
}
