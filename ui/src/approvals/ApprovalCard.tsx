import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { useAction } from '../lib/useAction';
import { daysToExpiry, expiryText } from './expiry';
import { texts } from './texts';
import type { ApprovalItem } from '../types';

interface Props {
  item: ApprovalItem;
  job: string;
  selected: boolean;
  onSelect: (selected: boolean) => void;
  /** Reads the section's lists again; never fails. */
  reload: () => Promise<void>;
  /** The item was sent; `height` is the card's, for the line that keeps its place. */
  onSent: (height: number) => void;
}

/** As many rows as the text has lines, plus one to type into; 5 to 20. */
function textRows(text: string): number {
  return Math.min(20, Math.max(5, text.split('\n').length + 1));
}

/**
 * One pending item. Keyed by the item's id, so the edit text, the busy mark
 * and the error survive the section's reloads while the item stays listed.
 */
export function ApprovalCard({ item, job, selected, onSelect, reload, onSent }: Props) {
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState(item.body ?? '');
  const { busy, error, run } = useAction();
  const card = useRef<HTMLDivElement>(null);
  const textBox = useRef<HTMLTextAreaElement>(null);

  // The text to edit takes the focus, so typing goes where the owner looks.
  useEffect(() => {
    if (editing) textBox.current?.focus();
  }, [editing]);

  // Every action reloads the section, failed or not: a failed send puts the
  // item back to pending with its reason, which the reload shows.
  const act = (action: () => Promise<unknown>, done?: () => void) =>
    run(async () => {
      try {
        await action();
      } finally {
        await reload();
      }
    }, done);

  const decide = (action: 'approve' | 'skip') =>
    act(
      () =>
        invoke('approvals_decide', { id: item.id, action }).then(() => {
          if (action === 'approve') onSent(card.current?.getBoundingClientRect().height ?? 0);
        }),
    );
  const save = () => act(() => invoke('approvals_edit', { id: item.id, body: editText }), () => setEditing(false));
  const cancel = () => {
    setEditing(false);
    setEditText(item.body ?? '');
  };

  return (
    <div class="approval" ref={card}>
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
          ref={textBox}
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
      <ErrorLine text={error} />
    </div>
  );
}
