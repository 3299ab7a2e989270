// A job is switched on and run from the Jobs section, and its history shows
// the run.
import { check, scenario, section, shows, step, until } from './host_page.mjs';

scenario(async (page, d) => {
  const jobs = section(page, 'Jobs');
  const entry = jobs.locator('.job', { has: page.getByText(d.jobName, { exact: true }) });
  await entry.waitFor({ timeout: 30000 });

  step('switch it on');
  const toggle = entry.locator('.switch input[type="checkbox"]');
  check(!(await toggle.isChecked()), 'the job starts switched off');
  await shows(entry.locator('.switch'), 'Off');
  await toggle.click();
  await until(() => toggle.isChecked(), 'the switch ticked');
  await shows(entry.locator('.switch'), 'On');
  await entry.locator('.meta', { hasText: 'Every day at 08:00' }).filter({ hasText: ' · next ' }).waitFor();

  step('Run now');
  await entry.getByRole('button', { name: 'Run now', exact: true }).click();
  await entry.locator('.ok', { hasText: /^Done / }).waitFor({ timeout: 90000 });
  check(await entry.getByRole('button', { name: 'Run now', exact: true }).isEnabled(), 'Run now usable again');

  step('the history shows the run');
  await entry.getByRole('button', { name: 'History' }).click();
  const rows = entry.locator('table.runs tr');
  await until(async () => (await rows.count()) === 1 && /Done/.test(await rows.first().innerText()), 'one run, done');
  check(!/dry/.test(await rows.first().innerText()), 'a real run, not a dry one');
});
