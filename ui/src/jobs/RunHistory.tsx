import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { longDate } from '../lib/dates';
import { useOnPage } from '../lib/useOnPage';
import { historyCounts, historyStatus, runOutcome } from './runText';
import type { RunRecord } from '../types';

const HISTORY_LIMIT = 10;

/**
 * The last runs of a job. Read when opened and whenever the last run's id or
 * status moves while open; closing keeps the rows for the next opening.
 */
export function RunHistory(props: { jobId: string; open: boolean; lastRunId: number | null; lastStatus: string | null }) {
  const [runs, setRuns] = useState<RunRecord[]>([]);
  const alive = useOnPage();
  const { jobId, open, lastRunId, lastStatus } = props;

  useEffect(() => {
    if (!open) return;
    invoke<RunRecord[]>('job_runs', { id: jobId, limit: HISTORY_LIMIT }).then(
      (list) => alive.current && setRuns(list),
      () => {},
    );
  }, [open, jobId, lastRunId, lastStatus]);

  if (!open) return null;
  return (
    <table class="runs">
      <tbody>
        {runs.length === 0 ? (
          <tr>
            <td class="meta">No runs yet.</td>
          </tr>
        ) : (
          runs.map((r) => (
            <tr key={r.id}>
              <td class="nowrap">{longDate(r.startedAt)}</td>
              <td class="nowrap">{historyStatus(r)}</td>
              <td>
                {runOutcome(r)}
                {historyCounts(r) && <span class="meta">{historyCounts(r)}</span>}
              </td>
            </tr>
          ))
        )}
      </tbody>
    </table>
  );
}
