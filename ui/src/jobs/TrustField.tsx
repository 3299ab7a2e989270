import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { useOnPage } from '../lib/useOnPage';
import { trustLabels } from './labels';
import type { JobView } from '../types';

/**
 * "Before it sends": ask and ask-new take effect at once; "Send without
 * asking" changes nothing until the job's exact name is typed and confirmed.
 */
export function TrustField({ job, reload }: { job: JobView; reload: () => void }) {
  const [pending, setPending] = useState<'auto' | null>(null);
  const [typed, setTyped] = useState('');
  const [error, setError] = useState<string | null>(null);
  const alive = useOnPage();
  const selectId = `trust-${job.id}`;

  const setTrust = (trust: string, confirmName: string | null) => {
    setError(null);
    invoke('job_set_trust', { id: job.id, trust, confirmName }).then(
      () => {
        if (!alive.current) return;
        setPending(null);
        setTyped('');
        reload();
      },
      (e) => alive.current && setError(String(e)),
    );
  };

  const choose = (trust: string) => {
    if (trust === 'auto') {
      setPending('auto');
      return;
    }
    setTrust(trust, null);
  };

  const cancel = () => {
    setPending(null);
    setTyped('');
  };

  return (
    <div class="field">
      <label for={selectId}>Before it sends</label>
      <select id={selectId} value={pending ?? job.trust} onChange={(e) => choose(e.currentTarget.value)}>
        {Object.entries(trustLabels).map(([value, label]) => (
          <option value={value}>{label}</option>
        ))}
      </select>
      {pending === 'auto' && (
        <ConfirmAuto
          name={job.name}
          typed={typed}
          onType={setTyped}
          onConfirm={() => setTrust('auto', typed)}
          onCancel={cancel}
        />
      )}
      <ErrorLine text={error} />
    </div>
  );
}

function ConfirmAuto(props: {
  name: string;
  typed: string;
  onType: (s: string) => void;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div class="confirm">
      It will send without showing you first. Type <b>{props.name}</b> to confirm.
      <div class="row">
        <input
          ref={input}
          aria-label="The job's name"
          value={props.typed}
          onInput={(e) => props.onType(e.currentTarget.value)}
        />
        <button class="danger" disabled={props.typed.trim() !== props.name} onClick={props.onConfirm}>
          Confirm
        </button>
        <button onClick={props.onCancel}>Cancel</button>
      </div>
    </div>
  );
}
