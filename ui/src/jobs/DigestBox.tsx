import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';

/** The last run's digest, read again whenever the last run changes; nothing when there is none. */
export function DigestBox({ runId }: { runId: number }) {
  const [text, setText] = useState<string | null>(null);
  const alive = useOnPage();
  useEffect(() => {
    setText(null);
    invoke<string | null>('job_run_digest', { runId }).then(
      (t) => alive.current && setText(t),
      () => {},
    );
  }, [runId]);
  if (!text) return null;
  return <pre class="digest">{text}</pre>;
}
