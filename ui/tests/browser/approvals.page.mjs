// What the cases of the approvals section and the asks cards share: items as
// approvals_list gives them, the main page with scripted lists, and finding
// the section and its cards.
import { open, calls, core, pauseSoon } from './harness.mjs';

export const HOUR = 3_600_000;
export const DAY = 86_400_000;
export const ago = (ms) => new Date(Date.now() - ms).toISOString();

// Whole job views, as jobs_list gives them: the Jobs section on the same page
// reads them too.
export const jobView = (id, name) => ({
  id, name, description: '', connectors: ['mail'], usesAi: true, enabled: false,
  schedule: { type: 'daily', at: '08:00' }, trust: 'ask', lastRunAt: null, nextRunAt: null,
  running: false, lastRun: null,
});
export const jobs = [jobView('inbox-triage', 'Inbox triage'), jobView('invoice-chasing', 'Invoice chasing')];

export function item(id, fields = {}) {
  return {
    id,
    jobId: 'inbox-triage',
    runId: 1,
    kind: 'email',
    toAddr: `person${id}@example.org`,
    subject: `Subject ${id}`,
    body: `Body of ${id}`,
    metaJson: '{}',
    status: 'pending',
    createdAt: ago(2 * HOUR),
    decidedAt: null,
    decidedVia: null,
    dryRun: false,
    error: null,
    stageKey: null,
    notifiedJson: '{}',
    ...fields,
  };
}

// approvals_list is answered by its status argument: window.__lists.pending
// for "pending", window.__lists.all for null; each is {value} or {error}. The
// scripted bridge records a call before it looks up the answer, so the getter
// sees the call it answers.
export function installLists(lists) {
  window.__lists = lists;
  Object.defineProperty(window.__answers, 'approvals_list', {
    configurable: true,
    enumerable: true,
    get() {
      const call = window.__calls.at(-1);
      return call.args.status === 'pending' ? window.__lists.pending : window.__lists.all;
    },
  });
}

/** The main page with these pending items (and `all` for the unfiltered list). */
export async function openPage({ pending = [], all, answers = {}, clock = false, held = [] } = {}) {
  const base = {
    core_info: core,
    wizard_done: { value: true },
    update_status: { value: null },
    jobs_list: { value: jobs },
    mcp_asks: { value: [] },
    ...answers,
  };
  const page = await open(base, { clock, held });
  await page.addInitScript(installLists, { pending: { value: pending }, all: { value: all ?? pending } });
  await page.reload();
  await section(page).waitFor();
  await page.waitForFunction(() => window.__calls.filter((c) => c.cmd === 'approvals_list').length >= 2);
  return page;
}

export const section = (page) =>
  page.locator('section.card', { has: page.getByRole('heading', { name: /^Waiting for your OK/ }) });
export const card = (page, id) => section(page).locator('.approval', { hasText: `#${id} ·` });
export const setLists = (page, lists) => page.evaluate((l) => Object.assign(window.__lists, l), lists);
export const listCalls = async (page) => (await calls(page, 'approvals_list')).map((c) => c.args);
export const ticks = (page) => section(page).locator('.approval input[type=checkbox]').evaluateAll((boxes) => boxes.map((b) => b.checked));

export const pause = (page) => pauseSoon(page);

// The clock belongs to the whole browser context: leave it flowing for the
// pages of later cases.
export async function done(page) {
  await page.clock.resume().catch(() => {});
  await page.close();
}

/** A failed row of a table in one line: every row runs, and the failures are told together. */
export const rowFailure = (name, e) => `${name}: ${e.message.split('\n').slice(0, 4).join(' ')}`;
