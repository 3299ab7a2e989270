// Finer control over the scripted bridge and the clock than the harness
// gives, for cases that look at a page while a command is still running or
// that count timer-driven reads.

/**
 * Holds back the answers of `cmd` from now on: each call waits until the
 * function this resolves to is called, which answers every held call with
 * the answer that window.__answers then holds and stops holding.
 */
export async function hold(page, cmd) {
  await page.evaluate((c) => {
    const handler = window.webkit.messageHandlers.tamsolix;
    const answer = handler.postMessage;
    window.__held = window.__held || {};
    window.__held[c] = { calls: [], answer };
    handler.postMessage = (m) => {
      if (m.cmd !== c) return answer(m);
      window.__calls.push(JSON.parse(JSON.stringify(m)));
      return new Promise((resolve) => window.__held[c].calls.push(resolve)).then(() => {
        const a = window.__answers[c];
        if (!a) return { ok: false, error: `Command ${c} not found` };
        return 'error' in a ? { ok: false, error: a.error } : { ok: true, value: a.value };
      });
    };
  }, cmd);
  return () =>
    page.evaluate((c) => {
      const held = window.__held[c];
      window.webkit.messageHandlers.tamsolix.postMessage = held.answer;
      for (const resolve of held.calls.splice(0)) resolve();
    }, cmd);
}

/** Stops the page's clock (installed by open(..., { clock: true })) so only runFor moves it. */
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 100);
}
