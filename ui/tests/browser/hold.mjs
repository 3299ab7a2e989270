// Holds the answers of one command until the case releases them, so a case
// can look at a part while it waits (busy texts, disabled buttons).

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
