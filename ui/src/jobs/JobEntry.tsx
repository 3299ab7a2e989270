import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { longDate } from '../lib/dates';
import { useOnPage } from '../lib/useOnPage';
import { DigestBox } from './DigestBox';
import { JobOptions } from './JobOptions';
import { scheduleText } from './labels';
import { RunHistory } from './RunHistory';
import { runLine, runLineClass } from './runText';
import { ScheduleEditor } from './ScheduleEditor';
import { TrustField } from './TrustField';
import type { JobView, Schedule } from '../types';

/** One job: its switch, timetable, trust, options, last run, run buttons and history. */
export function JobEntry({ job, reload }: { job: JobView; reload: () => void }) {
  const [editorOpen, setEditorOpen] = useState(false);
  const [historyOpen, setHistoryOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useOnPage();

  // Clear the line, make the change, then read the list again; a refusal
  // stays in this entry's error line and nothing is read.
  const change = (cmd: string, args: Record<string, unknown>) => {
    setError(null);
    return invoke(cmd, { id: job.id, ...args }).then(
      () => alive.current && reload(),
      (e) => alive.current && setError(String(e)),
    );
  };

  const save = (schedule: Schedule) => {
    change('job_set_schedule', { schedule }).finally(() => alive.current && setEditorOpen(false));
  };

  const last = job.lastRun;
  return (
    <div class="job">
      <div class="job-head">
        <div>
          <b>{job.name}</b>
          <p class="meta">{job.description}</p>
        </div>
        <label class="switch">
          <input
            type="checkbox"
            checked={job.enabled}
            aria-label={job.name}
            onChange={(e) => change('job_set_enabled', { enabled: e.currentTarget.checked })}
          />
          {job.enabled ? 'On' : 'Off'}
        </label>
      </div>
      <p class="meta">
        {job.schedule ? scheduleText(job.schedule) : 'The timetable could not be read.'}{' '}
        <button class="link" aria-expanded={editorOpen} onClick={() => setEditorOpen(!editorOpen)}>
          {editorOpen ? 'close' : 'change'}
        </button>
        {job.enabled && job.nextRunAt && ` · next ${longDate(job.nextRunAt)}`}
      </p>
      {editorOpen && <ScheduleEditor schedule={job.schedule} onSave={save} />}
      {job.connectors.length > 0 && <TrustField job={job} reload={reload} />}
      <JobOptions jobId={job.id} />
      {job.running ? (
        <p class="meta">Running now…</p>
      ) : (
        last && <p class={runLineClass(last.status)}>{runLine(last)}</p>
      )}
      {!job.running && last && <DigestBox runId={last.id} />}
      <div class="row">
        <button disabled={job.running} onClick={() => change('job_run_now', { dryRun: false })}>
          Run now
        </button>
        <button disabled={job.running} onClick={() => change('job_run_now', { dryRun: true })}>
          Dry run now
        </button>
        <button class="link" aria-expanded={historyOpen} onClick={() => setHistoryOpen(!historyOpen)}>
          {historyOpen ? 'Hide history' : 'History'}
        </button>
      </div>
      <ErrorLine text={error} />
      <RunHistory jobId={job.id} open={historyOpen} lastRunId={last?.id ?? null} lastStatus={last?.status ?? null} />
    </div>
  );
}
