// An item that inbox triage proposed is edited and approved in "Waiting for
// your OK"; the harness then checks that the test sender got the edited text
// exactly once.
import { scenario, section, shows, step } from './host_page.mjs';

scenario(async (page, d) => {
  const approvals = section(page, 'Waiting for your OK');
  step('the proposed reply is listed');
  const card = approvals.locator('.approval', { hasText: d.subject });
  await card.waitFor({ timeout: 30000 });
  await shows(card, `To: ${d.to}`);
  await shows(card, d.body);

  step('edit the text');
  await card.getByRole('button', { name: 'Edit', exact: true }).click();
  await card.locator('textarea').fill(d.edited);
  await card.getByRole('button', { name: 'Save text' }).click();
  await card.locator('pre.body', { hasText: d.edited }).waitFor();

  step('Approve and send');
  await card.getByRole('button', { name: 'Approve and send' }).click();
  await card.waitFor({ state: 'detached', timeout: 60000 });
  // Its "Sent to …" line keeps its place while the pointer is at the list.
  await page.mouse.move(2, 2);
  await shows(approvals, 'Nothing is waiting.');

  step('it is among the recently decided, as sent');
  await approvals.getByRole('button', { name: 'Recently decided' }).click();
  const row = approvals.locator('table.runs tr', { hasText: d.subject });
  await shows(row, 'Sent');
  await shows(row, 'in the app');
});
