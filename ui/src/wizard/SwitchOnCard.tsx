import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import type { JobView } from '../types';
import { scheduleText, trustLabel } from '../jobs/labels';
import { triageJob } from './dryRun';
import { useAction } from '../lib/useAction';
import { ErrorLine } from '../lib/ErrorLine';
import { texts } from './texts';

/**
 * The last step: inbox triage's timetable and trust level, and the button
 * that switches it on. `onFinish` ends the wizard, or rejects with the
 * failure text and leaves it open.
 */
export function SwitchOnCard({ onFinish }: { onFinish: () => Promise<void> }) {
  const [job, setJob] = useState<JobView | null>(null);
  // The card's one error line: a failed read of the job, or of switching it on.
  const switching = useAction();
  const { busy, error, setError, onPage } = switching;

  useEffect(() => {
    invoke<JobView[]>('jobs_list').then(
      (jobs) => onPage.current && setJob(jobs.find((j) => j.id === triageJob) ?? null),
      (e) => onPage.current && setError(String(e)),
    );
  }, []);

  const switchOn = () =>
    switching.run(async () => {
      await invoke('job_set_enabled', { id: triageJob, enabled: true });
      // The job is on now; the wizard ends once setup is marked as done. When
      // that fails, the job stays on and another click tries both again.
      await onFinish();
    });

  return (
    <section class="card">
      <h2>{texts.switchOnHeading}</h2>
      {job && (
        <ul class="steps">
          {/* The back end gives no schedule when the stored one cannot be read: leave the line out rather than guess. */}
          {job.schedule && (
            <li>
              <b>{texts.when}</b> {scheduleText(job.schedule)}
            </li>
          )}
          <li>
            <b>{texts.replies}</b> {trustLabel(job.trust)}
          </li>
        </ul>
      )}
      <p class="meta">{texts.switchOnNote}</p>
      <div class="row">
        <button class="primary" disabled={busy} onClick={switchOn}>
          {texts.switchOnAndFinish}
        </button>
      </div>
      <ErrorLine text={error} />
    </section>
  );
}
