import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { useOnPage } from '../lib/useOnPage';
import type { JobOption } from './types';

/** A job's switches of its own (inbox triage's tidying); nothing for a job without any. */
export function JobOptions({ jobId }: { jobId: string }) {
  const [options, setOptions] = useState<JobOption[]>([]);
  const [error, setError] = useState<string | null>(null);
  const alive = useOnPage();

  // A failed read leaves the list as it was: empty at first, so nothing shows.
  const read = () => {
    invoke<JobOption[]>('job_options', { id: jobId }).then(
      (list) => alive.current && setOptions(list),
      () => {},
    );
  };
  useEffect(read, [jobId]);

  const set = (name: string, on: boolean) => {
    setError(null);
    invoke('job_set_option', { id: jobId, name, on }).then(
      () => alive.current && read(),
      (e) => alive.current && setError(String(e)),
    );
  };

  if (options.length === 0) return null;
  return (
    <div>
      {options.map((o) => (
        <label class="field-inline" key={o.name}>
          <input type="checkbox" checked={o.on} onChange={(e) => set(o.name, e.currentTarget.checked)} /> {o.label}
        </label>
      ))}
      <ErrorLine text={error} />
    </div>
  );
}
