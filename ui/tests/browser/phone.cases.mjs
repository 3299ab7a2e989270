// The "Your phone" section: the Telegram bot with its pairing, and ntfy.
import assert from 'node:assert/strict';
import { open, calls, core, pauseSoon } from './harness.mjs';
import { hold, openCard, release } from './card.mjs';

const telegram = (over = {}) => ({ configured: false, botName: null, paired: false, pairingCode: null, lastError: null, ...over });
const ntfy = (over = {}) => ({ configured: false, server: null, topic: null, error: null, ...over });
const status = (tg = {}, nt = {}) => ({ value: { telegram: telegram(tg), ntfy: ntfy(nt) } });
const topic = 'tamsolix-k3v9q0z7m2x5c8b1n4a6';

const openPhone = (answers = {}, options = {}) =>
  openCard('Your phone', { phone_status: status(), ntfy_suggest_topic: { value: topic }, ...answers }, options);

/**
 * Stops the page's clock (installed by open(..., { clock: true })) so that
 * only runFor moves it. The clock belongs to the whole browser context: a
 * case that pauses it resumes it before it ends.
 */
const pauseClock = (page) => pauseSoon(page);

const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const setStatus = (page, tg, nt) =>
  page.evaluate((s) => (window.__answers.phone_status = { value: s }), { telegram: telegram(tg), ntfy: ntfy(nt) });
const reads = async (page) => (await calls(page, 'phone_status')).length;

export const cases = {
  async 'nothing shows while the first status read fails'() {
    const page = await open({ core_info: core, wizard_done: { value: true }, update_status: { value: null }, phone_status: { error: 'boom' } });
    await page.locator('p.hint').waitFor();
    await page.waitForFunction(() => window.__calls.some((c) => c.cmd === 'phone_status'));
    await page.waitForTimeout(100);
    assert.equal(await page.getByRole('heading', { name: 'Your phone' }).count(), 0);
    assert.equal(await page.getByText('boom').count(), 0);
    await page.close();
  },

  async 'not set up: the note, the BotFather steps and the ntfy form with its suggested topic'() {
    const { page, card } = await openPhone({ 'shell:opener.open_url': { value: null } });
    assert.equal(await card.locator('> p.meta').innerText(),
      'Get each item on your phone. Telegram lets you approve, edit or skip right there; ntfy only tells you something is waiting.');
    const [tg, nt] = [card.locator('.setup').nth(0), card.locator('.setup').nth(1)];
    assert.equal(await tg.locator('h3').innerText(), 'Telegram');
    assert.match(await tg.locator('ol.steps li').nth(0).innerText(), /^In Telegram, open @BotFather and send \/newbot\. Pick any name\.$/);
    assert.match(await tg.locator('ol.steps li').nth(1).innerText(),
      /^BotFather replies with a token like \d+:[A-Za-z]+…\. Paste it here\. Use a new bot just for Tamsolix\.$/);
    const token = tg.getByPlaceholder('Bot token');
    assert.equal(await token.getAttribute('type'), 'password');
    assert.ok((await token.boundingBox()).width >= 300);
    await tg.getByRole('link', { name: '@BotFather' }).click();
    assert.deepEqual((await calls(page, 'shell:opener.open_url')).at(-1).args, { url: 'https://t.me/BotFather' });

    assert.equal(await nt.locator('h3').innerText(), 'ntfy');
    await page.waitForFunction((t) => document.querySelectorAll('.setup input')[1]?.value === t, topic);
    assert.equal(await nt.getByLabel('Topic').inputValue(), topic);
    assert.equal(await nt.getByLabel('Server').inputValue(), 'https://ntfy.sh');
    assert.equal(await nt.locator('p.meta').innerText(),
      'Install the ntfy app (ntfy.sh), subscribe to the topic below, then save. Anyone who knows the topic can read the pushes, so keep the random one. Pushes say what is waiting, never the text itself.');
    await nt.getByRole('link', { name: 'ntfy.sh' }).click();
    assert.deepEqual((await calls(page, 'shell:opener.open_url')).at(-1).args, { url: 'https://ntfy.sh' });
    assert.equal(page.url().includes('#'), false);
    assert.deepEqual(page.errors, []);
    await page.close();
  },

  async 'bot token: blanks keep Save off, sent as typed, "Checking…", emptied even when refused'() {
    const refusal = 'Telegram refused the bot token. Copy it again from @BotFather.';
    const { page, card } = await openPhone({ telegram_setup: { error: refusal } });
    const token = card.getByPlaceholder('Bot token');
    await token.fill('   ');
    assert.equal(await button(card, 'Save').first().isDisabled(), true);
    await token.fill(' 123456:ABC-def ');
    await hold(page, 'telegram_setup');
    await button(card, 'Save').first().click();
    const checking = button(card, 'Checking…');
    await checking.waitFor();
    assert.equal(await checking.isDisabled(), true);
    const before = await reads(page);
    await release(page, 'telegram_setup');
    assert.deepEqual(await calls(page, 'telegram_setup'), [{ cmd: 'telegram_setup', args: { token: ' 123456:ABC-def ' } }]);
    await card.locator('> p.error').waitFor();
    assert.equal(await card.locator('> p.error').innerText(), refusal);
    assert.equal(await token.inputValue(), '');
    assert.equal(await button(card, 'Save').first().isDisabled(), true);
    await page.waitForFunction((n) => window.__calls.filter((c) => c.cmd === 'phone_status').length > n, before);

    // Accepted: the status read afterwards shows the saved bot; the error line is cleared.
    await page.evaluate(() => (window.__answers.telegram_setup = { value: null }));
    await setStatus(page, { configured: true, botName: 'ann_shop_bot' });
    await token.fill('123456:ABC-def');
    await button(card, 'Save').first().click();
    await card.getByText('Bot @ann_shop_bot saved. Now connect your chat:').waitFor();
    assert.equal(await card.locator('> p.error').count(), 0);
    assert.equal(await card.getByPlaceholder('Bot token').count(), 0);
    await page.close();
  },

  async 'pairing: the code line, read every 2 s only while a code shows'() {
    const { page, card } = await openPhone({
      phone_status: status({ configured: true, botName: 'ann_shop_bot' }),
      telegram_pair: { value: '042917' },
      'shell:opener.open_url': { value: null },
    }, { clock: true });
    try {
      await button(card, 'Show pairing code').waitFor();
      await pauseClock(page);
      await page.clock.runFor(10000);
      assert.equal(await reads(page), 1, 'no code, no timer');

      await setStatus(page, { configured: true, botName: 'ann_shop_bot', pairingCode: '042917' });
      await button(card, 'Show pairing code').click();
      const line = card.locator('p.pairing');
      await line.waitFor();
      assert.deepEqual(await calls(page, 'telegram_pair'), [{ cmd: 'telegram_pair', args: {} }]);
      assert.equal(await line.innerText(),
        'Send 042917 to @ann_shop_bot within 15 minutes. Only the chat that sends it will be listened to.');
      assert.equal(await line.locator('b.code').innerText(), '042917');
      await line.getByRole('link', { name: '@ann_shop_bot' }).click();
      assert.deepEqual((await calls(page, 'shell:opener.open_url')).at(-1).args, { url: 'https://t.me/ann_shop_bot' });
      assert.equal(await button(card, 'Show pairing code').count(), 0);
      await page.clock.runFor(100); // the timer starts once the line is painted
      assert.equal(await reads(page), 2);

      await page.clock.runFor(1800);
      assert.equal(await reads(page), 2);
      await page.clock.runFor(200);
      assert.equal(await reads(page), 3);
      await page.clock.runFor(4000);
      assert.equal(await reads(page), 5);

      // The chat sends the code: paired, the code line goes and the reading stops.
      await setStatus(page, { configured: true, botName: 'ann_shop_bot', paired: true });
      await page.clock.runFor(2000);
      await card.locator('h3 span.ok').waitFor();
      assert.equal(await card.locator('h3').first().innerText(), 'Telegram · paired with @ann_shop_bot');
      assert.equal(await line.count(), 0);
      const after = await reads(page);
      await page.clock.runFor(20000);
      assert.equal(await reads(page), after);
      assert.deepEqual(page.errors, []);
    } finally {
      await page.clock.resume();
      await page.close();
    }
  },

  async 'a new code while paired: both shown, the timer starts over, the old pair kept'() {
    const paired = { configured: true, botName: 'ann_shop_bot', paired: true };
    const { page, card } = await openPhone({
      phone_status: status(paired),
      telegram_pair: { value: '111111' },
    }, { clock: true });
    try {
      await button(card, 'Pair a different chat').waitFor();
      await pauseClock(page);
      await page.clock.runFor(100);

      await setStatus(page, { ...paired, pairingCode: '111111' });
      await button(card, 'Pair a different chat').click();
      await card.locator('b.code').getByText('111111').waitFor();
      assert.equal(await card.locator('h3').first().innerText(), 'Telegram · paired with @ann_shop_bot');
      assert.deepEqual(await card.locator('.setup').first().getByRole('button').allInnerTexts(),
        ['Pair a different chat', 'Remove Telegram']);
      await page.clock.runFor(1100);

      // A second code 1.1 s into the first one's timer.
      await setStatus(page, { ...paired, pairingCode: '222222' });
      await button(card, 'Pair a different chat').click();
      await card.locator('b.code').getByText('222222').waitFor();
      const base = await reads(page);
      // The first code's timer would fire within 0.9 s; the new one fires 2 s after the new code.
      await page.clock.runFor(1700);
      assert.equal(await reads(page), base);
      await page.clock.runFor(500);
      assert.equal(await reads(page), base + 1);
    } finally {
      await page.clock.resume();
      await page.close();
    }
  },

  async 'the channel problem under the Telegram block; Remove Telegram without asking'() {
    const { page, card } = await openPhone({
      phone_status: status({ configured: true, botName: 'ann_shop_bot', lastError: 'The pairing code was closed after 10 wrong tries. Show a new one.' }),
      telegram_disconnect: { value: null },
    });
    let asked = false;
    page.on('dialog', (d) => {
      asked = true;
      d.dismiss();
    });
    const tg = card.locator('.setup').first();
    assert.equal(await tg.locator('p.error').innerText(), 'The pairing code was closed after 10 wrong tries. Show a new one.');
    await setStatus(page, {});
    await button(card, 'Remove Telegram').click();
    await card.getByPlaceholder('Bot token').waitFor();
    assert.equal(asked, false);
    assert.deepEqual(await calls(page, 'telegram_disconnect'), [{ cmd: 'telegram_disconnect', args: {} }]);
    assert.equal(await tg.locator('p.error').count(), 0);
    await page.close();
  },

  async 'a refused pairing shows its text in the section and reads the status again'() {
    const { page, card } = await openPhone({
      phone_status: status({ configured: true, botName: 'ann_shop_bot' }),
      telegram_pair: { error: 'the Telegram token is missing from the keychain' },
    });
    await button(card, 'Show pairing code').click();
    await card.locator('> p.error').waitFor();
    assert.equal(await card.locator('> p.error').innerText(), 'the Telegram token is missing from the keychain');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'phone_status').length === 2);
    await page.close();
  },

  async 'ntfy: saved as typed, refusals shown unchanged, on with its topic, a new topic after removal'() {
    const { page, card } = await openPhone({
      ntfy_setup: { error: 'The ntfy server address must start with https://' },
      ntfy_disconnect: { value: null },
    });
    const nt = card.locator('.setup').nth(1);
    await page.waitForFunction((t) => document.querySelectorAll('.setup input')[1]?.value === t, topic);
    await nt.getByLabel('Server').fill(' http://ntfy.example.com/ ');
    await button(nt, 'Save').click();
    await card.locator('> p.error').getByText('The ntfy server address must start with https://', { exact: true }).waitFor();
    assert.deepEqual((await calls(page, 'ntfy_setup'))[0].args, { server: ' http://ntfy.example.com/ ', topic });
    assert.equal(await nt.getByLabel('Server').inputValue(), ' http://ntfy.example.com/ ');

    await page.evaluate(() => (window.__answers.ntfy_setup = { value: null }));
    await setStatus(page, {}, { configured: true, server: 'https://ntfy.example.com', topic });
    await nt.getByLabel('Server').fill('https://ntfy.example.com');
    await button(nt, 'Save').click();
    await nt.locator('h3 span.ok').waitFor();
    assert.equal(await nt.locator('h3').innerText(), 'ntfy · on');
    assert.equal(await nt.locator('p.meta').innerText(), `Topic ${topic} on https://ntfy.example.com`);
    assert.equal(await nt.locator('p.meta code').innerText(), topic);
    assert.equal(await card.locator('> p.error').count(), 0);

    await page.evaluate(() => (window.__answers.ntfy_suggest_topic = { value: 'tamsolix-00000000000000000000' }));
    await setStatus(page, {}, {});
    await button(nt, 'Remove ntfy').click();
    await page.waitForFunction(() => document.querySelectorAll('.setup input')[1]?.value === 'tamsolix-00000000000000000000');
    assert.equal((await calls(page, 'ntfy_suggest_topic')).length, 2);
    assert.deepEqual(await calls(page, 'ntfy_disconnect'), [{ cmd: 'ntfy_disconnect', args: {} }]);
    await page.close();
  },

  async 'a channel whose secret cannot be read now stays shown as set up, with the failure as its error line'() {
    const locked =
      "Tamsolix could not reach your computer's keychain, so it will not save passwords. Install and unlock a keyring (GNOME Keyring or KWallet), for example: sudo apt install gnome-keyring, then log out and back in. (the keyring that holds connection-2 is locked)";
    const { page, card } = await openPhone({
      phone_status: status(
        { configured: true, botName: 'ann_shop_bot', paired: true, lastError: locked },
        { configured: true, server: 'https://ntfy.sh', topic: null, error: locked },
      ),
    });
    const [tg, nt] = [card.locator('.setup').nth(0), card.locator('.setup').nth(1)];
    await nt.locator('p.error').waitFor();
    assert.equal(await tg.locator('h3').innerText(), 'Telegram · paired with @ann_shop_bot');
    assert.equal(await tg.locator('p.error').innerText(), locked);
    assert.equal(await card.getByText('saved. Now connect your chat', { exact: false }).count(), 0);
    assert.equal(await card.getByPlaceholder('Bot token').count(), 0);
    // No form that would replace the topic the phone listens to, and no
    // topic line without a topic.
    assert.equal(await nt.locator('h3').innerText(), 'ntfy · on');
    assert.equal(await nt.locator('p.error').innerText(), locked);
    assert.equal(await nt.locator('input').count(), 0);
    assert.equal(await nt.locator('p.meta').count(), 0);
    assert.equal(await button(nt, 'Remove ntfy').count(), 1);
    assert.equal((await calls(page, 'ntfy_suggest_topic')).length, 0);
    await page.close();
  },

  async 'test push: a failure shows its text and no note; a success shows "Sent."'() {
    const { page, card } = await openPhone({
      phone_status: status({}, { configured: true, server: 'https://ntfy.sh', topic }),
      ntfy_test: { error: 'the ntfy server answered HTTP 429' },
    });
    const nt = card.locator('.setup').nth(1);
    // An unreachable server answers late: meanwhile the button says so and takes no second click.
    await hold(page, 'ntfy_test');
    await button(nt, 'Send a test push').click();
    await button(nt, 'Sending…').waitFor();
    assert.equal(await button(nt, 'Sending…').isDisabled(), true);
    await release(page, 'ntfy_test');
    await card.locator('> p.error').waitFor();
    assert.equal(await button(nt, 'Send a test push').isEnabled(), true);
    assert.equal(await card.locator('> p.error').innerText(), 'the ntfy server answered HTTP 429');
    assert.equal(await nt.getByText('Sent.').count(), 0);
    assert.equal((await calls(page, 'ntfy_suggest_topic')).length, 0);

    await page.evaluate(() => (window.__answers.ntfy_test = { value: null }));
    await button(nt, 'Send a test push').click();
    await nt.locator('span.ok', { hasText: 'Sent.' }).waitFor();
    assert.equal(await nt.getByRole('status').innerText(), 'Sent. It should be on your phone now.');
    assert.equal(await card.locator('> p.error').count(), 0);
    assert.equal((await calls(page, 'ntfy_test')).length, 2);
    await page.close();
  },

  // Reads overlap: an action's read may be answered after a later one.
  async 'an older status answered after a newer one does not replace it'() {
    const { page, card } = await openPhone({
      phone_status: status({}, { configured: true, server: 'https://ntfy.sh', topic }),
      ntfy_test: { value: null }, ntfy_disconnect: { value: null },
    });
    const nt = card.locator('.setup').nth(1);
    await hold(page, 'phone_status');
    await button(nt, 'Send a test push').click();
    await page.waitForFunction(() => window.__held.phone_status?.length === 1);
    // The newer read: ntfy removed.
    await setStatus(page, {}, {});
    await button(nt, 'Remove ntfy').click();
    await nt.getByLabel('Topic').waitFor();
    // The older read now answers with what was so before.
    await setStatus(page, {}, { configured: true, server: 'https://old.example.org', topic: 'tamsolix-older-topic-0000' });
    await release(page, 'phone_status');
    await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'phone_status').length === 3);
    await page.waitForTimeout(100);
    assert.equal(await nt.getByText('old.example.org').count(), 0);
    assert.equal(await nt.getByLabel('Topic').count(), 1);
    await page.close();
  },
};
