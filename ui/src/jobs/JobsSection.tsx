import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { useOnPage } from '../lib/useOnPage';
import { JobEntry } from './JobEntry';
import type { JobView } from '../types';

// While a job runs the list follows it closely; otherwise a slow read keeps
// next-run times and runs started by the scheduler or an assistant in view.
const RUNNING_PERIOD = 2000;
const IDLE_PERIOD = 15000;

/** The "Jobs" section of the main page. */
export function JobsSection() {
  // null until the first answer, which may take a moment at start.
  const [jobs, setJobs] = useState<JobView[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const alive = useOnPage();

  const load = () => {
    invoke<JobView[]>('jobs_list').then(
      (list) => {
        if (!alive.current) return;
        setJobs(list);
        setError(null);
      },
      (e) => alive.current && setError(String(e)),
    );
  };

  useEffect(load, []);

  // Only the period changes with the running state: the timer is replaced,
  // without an extra read of its own.
  const anyRunning = jobs?.some((j) => j.running) ?? false;
  useEffect(() => {
    const timer = setInterval(load, anyRunning ? RUNNING_PERIOD : IDLE_PERIOD);
    return () => clearInterval(timer);
  }, [anyRunning]);

  return (
    <section class="card">
      <h2>Jobs</h2>
      <p class="meta">
        Each job runs on its own timetable while Tamsolix is open or in the tray. A dry run does everything except
        send.
      </p>
      {jobs === null && error === null && <p class="meta">Loading…</p>}
      {jobs?.map((job) => (
        <JobEntry key={job.id} job={job} reload={load} />
      ))}
      <ErrorLine text={error} />
    </section>
  );
}
