import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { useOnPage } from '../lib/useOnPage';
import { daysToExpiry, expiryText } from './expiry';
import { texts } from './texts';
import type { ApprovalItem } from './types';

interface Props {
  item: ApprovalItem;
  job: string;
  selected: boolean;
  onSelect: (selected: boolean) => void;
  /** Reads the section's lists again; never fails. */
  reload: () => Promise<void>;
}

/** As many rows as the text has lines, plus one to type into; 5 to 20. */
function textRows(text: string): number {
  return Math.min(20, Math.max(5, text.split('\n').length + 1));
}

/**
 * One pending item. Keyed by the item's id, so the edit text, the busy mark
 * and the error survive the section's reloads while the item stays listed.
 */
export function ApprovalCard({ item, job, selected, onSelect, reload }: Props) {
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState(item.body ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const onPage = useOnPage();

  // Every action reloads the section, failed or not: a failed send puts the
  // item back to pending with its reason, which the reload shows.
  const run = async (action: () => Promise<unknown>, done?: () => void) => {
    setBusy(true);
    setError(null);
    try {
      await action();
      if (onPage.current) done?.();
    } catch (e) {
      if (onPage.current) setError(String(e));
    }
    await reload();
    if (onPage.current) setBusy(false);
  };

  const decide = (action: 'approve' | 'skip') => run(() => invoke('approvals_decide', { id: item.id, action }));
  const save = () => run(() => invoke('approvals_edit', { id: item.id, body: editText }), () => setEditing(false));
  const cancel = () => {
    setEditing(false);
    setEditText(item.body ?? '');
  };

  return (
    <div class="approval">
      <div class="approval-head">
        {!item.dryRun && (
          <input
            type="checkbox"
            aria-label={texts.selectItem + item.id}
            checked={selected}
            onChange={(e) => onSelect(e.currentTarget.checked)}
          />
        )}
        <b>{job}</b>
        {item.dryRun && <span class="badge">{texts.dryRunBadge}</span>}
        <span class="meta">{expiryText(item.id, daysToExpiry(item.createdAt, Date.now()))}</span>
      </div>
      {item.toAddr && (
        <p class="meta">
          {texts.to}
          {item.toAddr}
        </p>
      )}
      {item.subject && <p class="subject">{item.subject}</p>}
      {item.error && (
        <p class="warn">
          {texts.lastAttemptFailed}
          {item.error}
        </p>
      )}
      {editing ? (
        <textarea
          aria-label={texts.itemText}
          rows={textRows(editText)}
          value={editText}
          onInput={(e) => setEditText(e.currentTarget.value)}
        />
      ) : (
        <pre class="body">{item.body}</pre>
      )}
      <div class="row">
        {editing ? (
          <>
            <button disabled={busy} onClick={save}>
              {texts.save}
            </button>
            <button disabled={busy} onClick={cancel}>
              {texts.cancel}
            </button>
          </>
        ) : (
          <>
            {!item.dryRun && (
              <button class="primary" disabled={busy} onClick={() => decide('approve')}>
                {busy ? texts.sending : texts.approve}
              </button>
            )}
            <button disabled={busy} onClick={() => setEditing(true)}>
              {texts.edit}
            </button>
            <button disabled={busy} onClick={() => decide('skip')}>
              {texts.skip}
            </button>
          </>
        )}
      </div>
      {error !== null && (
        <p class="error" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
