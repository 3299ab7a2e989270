import { longDate } from '../lib/dates';
import { runStatusLabel } from './labels';
import type { RunRecord } from '../types';

/** The style of a job's last-run line: done, paused, or anything else as an error. */
export function runLineClass(status: string): 'ok' | 'warn-text' | 'error' {
  if (status === 'ok') return 'ok';
  if (status === 'paused') return 'warn-text';
  return 'error';
}

/** What a run says of itself: its summary, else its error. */
export function runOutcome(run: RunRecord): string {
  return run.summary ?? run.error ?? '';
}

/** "Done (dry run) Thu 5 Mar, 14:07: 3 drafts written". */
export function runLine(run: RunRecord, locale?: string): string {
  const dry = run.dryRun ? ' (dry run)' : '';
  return `${runStatusLabel(run.status)}${dry} ${longDate(run.startedAt, locale)}: ${runOutcome(run)}`;
}

/** The history's status cell: "Done", or "Done · dry" for a dry run. */
export function historyStatus(run: RunRecord): string {
  return runStatusLabel(run.status) + (run.dryRun ? ' · dry' : '');
}

/** " (5 looked at, 2 proposed)", " (5 looked at)", or "" when the run touched nothing. */
export function historyCounts(run: RunRecord): string {
  if (run.items <= 0 && run.proposals <= 0) return '';
  const proposed = run.proposals > 0 ? `, ${run.proposals} proposed` : '';
  return ` (${run.items} looked at${proposed})`;
}
