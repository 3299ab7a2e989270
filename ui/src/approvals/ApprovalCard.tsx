import { useEffect, useRef, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../lib/ErrorLine';
import { aimedAt } from '../lib/aim';
import { useAction } from '../lib/useAction';
import { daysToExpiry, expiryText } from './expiry';
import { itemName, refusedText, sentText } from './labels';
import { texts } from './texts';
import type { ApprovalItem } from '../types';
import type { Outcome } from './useHeldPlaces';

interface Props {
  item: ApprovalItem;
  job: string;
  selected: boolean;
  onSelect: (selected: boolean) => void;
  /** Whether an action on this item is running, the card's own or a bulk approval. */
  sending: boolean;
  /**
   * Runs one action of the card with its place held; the action answers the
   * card's line when it decided the item, and `refusal` words the line of a
   * refused decision whose item has left the list. Rejects with the action's failure.
   */
  during: (action: () => Promise<Outcome>, refusal?: (why: string) => string) => Promise<void>;
}

// How long "Saved." stands where the buttons were, in a card as tall as it
// was: a double click's second click lands on it rather than on "Approve and
// send", which takes that place, and the cards below stay where they are.
const SAVED_MS = 1_000;

/** As many rows as the text has lines, plus one to type into; 5 to 20. */
function textRows(text: string): number {
  return Math.min(20, Math.max(5, text.split('\n').length + 1));
}

/**
 * One pending item. Keyed by the item's id, so the edit text, the busy mark
 * and the error survive the section's reloads while the item stays listed.
 */
export function ApprovalCard({ item, job, selected, onSelect, sending, during }: Props) {
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState(item.body ?? '');
  // While "Saved." shows, the card keeps the height it had while editing.
  const [saved, setSaved] = useState<number | null>(null);
  const action = useAction();
  const busy = action.busy || sending;
  const textBox = useRef<HTMLTextAreaElement>(null);
  const buttons = useRef<HTMLDivElement>(null);
  const card = useRef<HTMLDivElement>(null);

  // The text to edit takes the focus, so typing goes where the owner looks.
  useEffect(() => {
    if (editing) textBox.current?.focus();
  }, [editing]);

  // The focus goes from "Save text" to "Saved." and on to the buttons that
  // follow it, unless the owner has moved it meanwhile.
  useEffect(() => {
    const row = buttons.current;
    const focusHere = () => row?.contains(document.activeElement) || document.activeElement === document.body;
    if (saved === null) return;
    if (focusHere()) row?.querySelector<HTMLElement>('.saved')?.focus();
    const timer = setTimeout(() => {
      const move = focusHere();
      setSaved(null);
      if (move) setTimeout(() => row?.querySelector<HTMLElement>('button:not(:disabled)')?.focus());
    }, SAVED_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  // Every action reloads the section, failed or not: a failed send puts the
  // item back to pending with its reason, which the reload shows.
  // A refusal ("This was already skipped.") leaves the item out of the next
  // list: its line then says why where the card was.
  const decide = (how: 'approve' | 'skip') =>
    action.run(() =>
      during(
        async () => {
          await invoke('approvals_decide', { id: item.id, action: how });
          return { decided: new Map([[item.id, how === 'approve' ? sentText(item.toAddr) : texts.skipped]]) };
        },
        (why) => refusedText(how, why),
      ),
    );
  // A click the owner did not aim at this button (it moved under the
  // resting pointer), or a key on a button out of view or held down,
  // decides nothing (lib/aim).
  const decideClick = (how: 'approve' | 'skip') => (e: MouseEvent) => {
    if (aimedAt(e, { what: itemName(item), act: how === 'approve' ? texts.sendIt : texts.skipIt })) decide(how);
  };
  const save = () =>
    action.run(
      () =>
        during(async () => {
          await invoke('approvals_edit', { id: item.id, body: editText });
          return { decided: new Map() };
        }),
      () => {
        setEditing(false);
        setSaved(card.current?.getBoundingClientRect().height ?? 0);
      },
    );
  const cancel = () => {
    setEditing(false);
    setEditText(item.body ?? '');
  };

  return (
    <div
      class="approval"
      data-place={`item-${item.id}`}
      ref={card}
      // The focus may wait on a busy card, whose buttons are all disabled.
      tabIndex={-1}
      style={saved === null ? undefined : { minHeight: `${saved}px`, boxSizing: 'border-box' }}
    >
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
      <div class="row" ref={buttons}>
        {saved !== null ? (
          <span class="ok saved" role="status" tabIndex={-1}>
            {texts.saved}
          </span>
        ) : editing ? (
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
              <button class="primary" disabled={busy} onClick={decideClick('approve')}>
                {busy ? texts.sending : texts.approve}
              </button>
            )}
            <button disabled={busy} onClick={() => setEditing(true)}>
              {texts.edit}
            </button>
            <button disabled={busy} onClick={decideClick('skip')}>
              {texts.skip}
            </button>
          </>
        )}
      </div>
      <ErrorLine text={action.error} />
    </div>
  );
}
