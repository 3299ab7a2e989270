// The host itself, on whatever sections the page holds: calls reach the real
// dispatcher and come back in the window's envelope, the shell's own commands
// are limited as in the window, unknown paths get the page with its policy,
// and an event that the back end emits reaches a listener until it unlistens.
import { call, check, scenario, section, shows, step, until } from './host_page.mjs';

scenario(async (page, d) => {
  step('a fresh data folder: setup is not done');
  check((await call(page, 'wizard_done')).value === false, 'wizard_done answers false');
  check((await call(page, 'wizard_set_done', { done: true })).ok, 'wizard_set_done succeeds');
  check((await call(page, 'wizard_done')).value === true, 'wizard_done answers true after it');

  step('the main page after a reload, with the core line');
  await page.reload();
  await page.getByRole('heading', { name: 'Tamsolix', exact: true }).waitFor();
  await shows(page.locator('p.meta'), `Core ${d.version} running. Data folder: ${d.dataDir}`);

  step('an export lands in the host\'s Downloads folder');
  const data = section(page, 'Your data');
  await data.getByRole('button', { name: 'Export my data' }).click();
  await shows(data, `Saved to ${d.downloadDir}/`);

  step('failures come back as the window gives them');
  const unknown = await call(page, 'no_such_command');
  check(unknown.ok === false && unknown.error === 'Command no_such_command not found', `unknown command refused, got ${JSON.stringify(unknown)}`);
  const shell = await call(page, 'shell:app.version');
  check(shell.ok === false && shell.error === 'shell:app.version is not allowed for this window', `shell command refused, got ${JSON.stringify(shell)}`);
  const http = await call(page, 'shell:opener.open_url', { url: 'http://example.com/' });
  check(http.ok === false, 'an http address is not opened');
  const https = await call(page, 'shell:opener.open_url', { url: 'https://example.com/help' });
  check(https.ok === true, `an https address is opened, got ${JSON.stringify(https)}`);

  step('an unknown path gets the page with its policy');
  const served = await page.evaluate(async () => {
    const r = await fetch('/settings?x=1');
    return { type: r.headers.get('content-type'), policy: r.headers.get('content-security-policy'), body: await r.text() };
  });
  check(served.type.startsWith('text/html'), `text/html, got ${served.type}`);
  check(/script-src 'self' 'sha256-/.test(served.policy || ''), `a script directive with the hash, got ${served.policy}`);
  check(served.body.includes('<div id="root"></div>'), 'the page itself');

  step('an event reaches its listener, and stops after unlisten');
  const listened = await call(page, 'shell:event.listen', { event: 'mcp-ask', target: { kind: 'Any' }, handler: 9001 });
  check(listened.ok && typeof listened.value === 'number', `listen gives an event id, got ${JSON.stringify(listened)}`);
  const id = listened.value;
  const heard = () =>
    page.evaluate(
      (eventId) => window.__hostEvents.filter((e) => e.handler === 9001 && e.message.id === eventId && e.message.event === 'mcp-ask' && e.message.payload === null).length,
      id,
    );
  await until(heard, 'mcp-ask for handler 9001');
  check((await call(page, 'shell:event.unlisten', { event: 'mcp-ask', eventId: id })).ok, 'unlisten succeeds');
  await page.waitForTimeout(600);
  const after = await heard();
  await page.waitForTimeout(1500);
  check((await heard()) === after, 'no mcp-ask after unlisten');

  step('a reload forgets the old page\'s listeners; the new page\'s own ones hear the event');
  check((await call(page, 'shell:event.listen', { event: 'mcp-ask', target: { kind: 'Any' }, handler: 9002 })).ok, 'listen again');
  await page.reload();
  await page.getByRole('heading', { name: 'Tamsolix', exact: true }).waitFor();
  await until(() => page.evaluate(() => window.__hostEvents.some((e) => e.message.event === 'mcp-ask')), 'the asks cards hear mcp-ask');
  await page.waitForTimeout(1000);
  check(!(await page.evaluate(() => window.__hostEvents.some((e) => e.handler === 9002))), 'nothing for the old page\'s handler');
});
