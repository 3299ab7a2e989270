// A dry run of inbox triage from the wizard: start it, watch for its run to
// finish, then read what it found.
import { invoke } from '../bridge';
import type { ApprovalItem } from '../types';
import type { RunRecord } from '../types';
import { pickDrafts } from './drafts';
import { texts } from './texts';

export const triageJob = 'inbox-triage';
export const watchEveryMs = 1500;
export const watchAtMostMs = 300_000;

export type Phase = 'idle' | 'running' | 'done' | 'failed';

export interface DryRunState {
  phase: Phase;
  run: RunRecord | null;
  digest: string | null;
  drafts: ApprovalItem[];
  error: string | null;
}

export const idleDryRun: DryRunState = { phase: 'idle', run: null, digest: null, drafts: [], error: null };

export interface DryRunIo {
  /** False once the card has left the page: the watching then ends and changes nothing. */
  shown: () => boolean;
  wait: (ms: number) => Promise<void>;
  now: () => number;
}

const newestRun = async (): Promise<RunRecord | undefined> =>
  (await invoke<RunRecord[]>('job_runs', { id: triageJob, limit: 1 }))[0];

/**
 * One dry run, from the click to its result; each change of the card's state
 * goes to `update`. The run is known by its id being newer than the newest run
 * before the start, so a run that finished earlier is never taken for it.
 */
export async function runDryRun(io: DryRunIo, update: (patch: Partial<DryRunState>) => void): Promise<void> {
  update({ error: null, digest: null, drafts: [], run: null });
  try {
    const previousId = (await newestRun())?.id ?? 0;
    if (!io.shown()) return;
    await invoke('job_run_now', { id: triageJob, dryRun: true });
    if (!io.shown()) return;
    update({ phase: 'running' });
    const started = io.now();
    while (io.now() - started < watchAtMostMs) {
      await io.wait(watchEveryMs);
      if (!io.shown()) return;
      const run = await newestRun();
      if (!io.shown()) return;
      if (!run || run.id <= previousId || !run.finishedAt) continue;
      update({ run });
      if (run.status !== 'ok') {
        update({ phase: 'failed' });
        return;
      }
      const digest = await invoke<string | null>('job_run_digest', { runId: run.id });
      if (!io.shown()) return;
      const items = await invoke<ApprovalItem[]>('approvals_list', { status: null, job: triageJob });
      if (!io.shown()) return;
      update({ digest, drafts: pickDrafts(items, run.id), phase: 'done' });
      return;
    }
    if (io.shown()) update({ error: texts.overFiveMinutes, phase: 'failed' });
  } catch (e) {
    if (io.shown()) update({ error: String(e), phase: 'failed' });
  }
}
