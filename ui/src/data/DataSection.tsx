import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { useAction } from '../lib/useAction';
import { useOnPage } from '../lib/useOnPage';
import { DELETE_WORD, deletedNotice, exportedNotice } from './texts';
import type { DataStatus, DeleteResult } from './types';

/** The "Your data" section of the main page. */
export function DataSection() {
  const [status, setStatus] = useState<DataStatus | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [typed, setTyped] = useState('');
  const alive = useOnPage();

  // Read when the section comes onto the page and after a delete; no timer.
  const readStatus = () => {
    invoke<DataStatus>('data_status').then(
      (s) => alive.current && setStatus(s),
      (e) => alive.current && setFailure(String(e)),
    );
  };
  useEffect(readStatus, []);

  // An export copies the whole data file and may take a while: the button
  // waits for it, so a second click makes no second archive, and the last
  // "Saved to …" goes at once, so it is never taken for this export's file.
  const exporting = useAction();
  const exportData = () =>
    exporting.run(() => {
      setFailure(null);
      setNotice(null);
      return invoke<string>('export_data').then(
        (path) => alive.current && setNotice(exportedNotice(path)),
        (e) => alive.current && setFailure(String(e)),
      );
    });

  const close = () => {
    setConfirming(false);
    setTyped('');
  };

  const deleteEverything = () => {
    setFailure(null);
    invoke<DeleteResult>('delete_everything', { confirm: typed }).then(
      (r) => {
        if (!alive.current) return;
        close();
        setNotice(deletedNotice(r.keychainLeft));
        readStatus();
      },
      (e) => alive.current && setFailure(String(e)),
    );
  };

  return (
    <section class="card">
      <h2>Your data</h2>
      {status?.startupError && <p class="error banner">{status.startupError}</p>}
      {status && (
        <>
          <p class="meta">
            Everything Tamsolix knows is in one file on this computer: <code>{status.dbPath}</code>
          </p>
          {status.keychain.ok ? (
            <p class="ok">Passwords and keys are kept in your computer's keychain, never in that file.</p>
          ) : (
            <p class="warn">{status.keychain.message}</p>
          )}
        </>
      )}
      <div class="row">
        <button disabled={exporting.busy} onClick={exportData}>
          {exporting.busy ? 'Exporting…' : 'Export my data'}
        </button>
        {!confirming && (
          <button class="danger" onClick={() => setConfirming(true)}>
            Delete everything
          </button>
        )}
      </div>
      {confirming && (
        <ConfirmDelete typed={typed} onType={setTyped} onDelete={deleteEverything} onCancel={close} />
      )}
      {notice !== null && (
        <p class="meta" role="status">
          {notice}
        </p>
      )}
      <ErrorLine text={failure} />
    </section>
  );
}

function ConfirmDelete(props: { typed: string; onType: (s: string) => void; onDelete: () => void; onCancel: () => void }) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => input.current?.focus(), []);
  return (
    <div class="confirm">
      <p>
        This deletes every job, run, approval and connection, and removes Tamsolix's passwords from your keychain. It
        cannot be undone. Type <b>{DELETE_WORD}</b> to confirm.
      </p>
      <div class="row">
        <input
          ref={input}
          aria-label={`Type ${DELETE_WORD} to confirm`}
          value={props.typed}
          onInput={(e) => props.onType(e.currentTarget.value)}
        />
        <button class="danger" disabled={props.typed !== DELETE_WORD} onClick={props.onDelete}>
          Delete everything
        </button>
        <button onClick={props.onCancel}>Cancel</button>
      </div>
    </div>
  );
}
